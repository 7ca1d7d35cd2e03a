# The resources of each Windows program, from one template (cmake/program.rc.in, cmake/program.manifest.in):
# the version resource from the project's one version, the application manifest, and optionally the icon
# (packaging/updatetool.ico, made by scripts/make_icon.py from the menu entry's icon).
#
#   updatetool_program_resources(TARGET DESCRIPTION text [ICON] [GDI_SCALING])
#
# GDI_SCALING: the program is a window whose view is laid out in fixed pixels; it stays DPI-unaware and
# asks the system to scale its GDI drawing sharply (instead of stretching a bitmap) under display scaling.
set(UPDATETOOL_PRODUCT_NAME "UpdateTool")
set(UPDATETOOL_COPYRIGHT "Copyright (C) the UpdateTool developers")

function(updatetool_program_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ICON;GDI_SCALING" "DESCRIPTION" "")
  set(UPDATETOOL_RC_NAME ${target})
  set(UPDATETOOL_RC_FILE_NAME ${target}.exe)
  set(UPDATETOOL_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/program_resources)
  set(UPDATETOOL_RC_MANIFEST ${dir}/${target}.exe.manifest)
  set(UPDATETOOL_RC_ICON ${PROJECT_SOURCE_DIR}/packaging/updatetool.ico)
  set(UPDATETOOL_RC_HAS_ICON 0)
  set(depends ${UPDATETOOL_RC_MANIFEST})
  if(arg_ICON)
    set(UPDATETOOL_RC_HAS_ICON 1)
    list(APPEND depends ${UPDATETOOL_RC_ICON})
  endif()
  set(UPDATETOOL_MANIFEST_WINDOW_SETTINGS "")
  if(arg_GDI_SCALING)
    string(CONCAT UPDATETOOL_MANIFEST_WINDOW_SETTINGS
      "  <!-- DPI-unaware (no dpiAware): the view's geometry is fixed in pixels; the system scales its GDI\n"
      "       drawing, text included, sharply instead of stretching the window's bitmap. -->\n"
      "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
      "    <windowsSettings>\n"
      "      <gdiScaling xmlns=\"http://schemas.microsoft.com/SMI/2017/WindowsSettings\">true</gdiScaling>\n"
      "    </windowsSettings>\n"
      "  </application>\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${UPDATETOOL_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
