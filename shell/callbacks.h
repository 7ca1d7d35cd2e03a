// The shell's bodies of the library's callbacks: the ten update callbacks, the two service callbacks
// and the software-information callback. They write the tool log and move the wizard's shared values;
// they never touch a window.
#pragma once

#include <cstdint>
#include <string>

#include "image/software_identity.h"

namespace shell {

// Update callbacks, slots 1 to 10.
void OnConnectProgress(std::uint16_t instance, std::uint16_t total, std::uint16_t current);
void OnLoaderStart(std::uint16_t instance);
void OnLoaderProgress(std::uint16_t instance, std::uint32_t bytesSoFar);
void OnFlashCode(std::uint16_t instance, std::uint16_t code, const char* text);
void OnEraseProgress(std::uint16_t instance, std::uint16_t total, std::uint16_t position);
void OnTransferSize(std::uint16_t instance, std::uint32_t total);
void OnTransferProgress(std::uint16_t instance, std::uint32_t position);
void OnUpdateDone(std::uint16_t instance);
void OnUpdateError(std::uint16_t instance);
int OnConsistencyQuery(std::uint16_t instance, const image::SoftwareIdentity* phone, const image::SoftwareIdentity* image,
                       std::uint16_t kind);

// Service and information callbacks.
int OnServiceStep(std::uint16_t instance, std::uint16_t total, std::uint16_t step);
void OnTestStep(std::uint16_t instance, std::uint16_t total, std::uint16_t current);
int OnSoftwareInfo(std::uint16_t instance, const image::SoftwareIdentity* phone, const image::SoftwareIdentity* image);

// RegisterUpdateCallbacks with the ten update callbacks in slot order.
void RegisterShellUpdateCallbacks();

// What the callbacks keep: the last flash code and its text, the last consistency kind.
std::uint16_t LastFlashCode();
std::string LastFlashText();
std::uint16_t LastConsistencyKind();

// Back to the state at program start (kept values and the next-sector flag). For tests.
void ResetCallbacksForTesting();

}  // namespace shell
