// updatetool-cli: the update wizard without a window, for terminals, scripts and service counters.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/front_end.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/port_listing.h"
#include "cli/station.h"
#include "platform/console.h"
#include "platform/program_arguments.h"
#include "shell/tool_log.h"

int main(int argc, char** argv) {
  int status = cli::kExitSuccess;
  const std::optional<cli::Options> options = cli::ParseOptions(platform::ProgramArguments(argc, argv), status);
  if (!options) return status;
  if (options->listPorts) return cli::ListPorts(*options, stdout);
  if (options->station) return cli::RunStation(*options, stdout);
  if (options->toolLog) shell::SetToolLogPath(*options->toolLog);
  const std::unique_ptr<cli::Output> output =
      options->json ? cli::MakeJsonOutput(stdout) : cli::MakeTextOutput(stdout, platform::StandardOutputIsTerminal());
  return cli::RunWizard(*options, *output);
}
