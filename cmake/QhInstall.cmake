# The installed layout, under the prefix given to `cmake --install`:
#
#   bin/quellhaven      the workspace program (and later programs beside it)
#   shaders/...         compiled SPIR-V and the GLSL files compiled at run time,
#                       found by the programs one level up from their folder
#
# The top-level names an installation owns are listed in the global property
# QH_INSTALL_TOP_LEVEL, so whatever later removes an installation can name exactly
# what it put there; a rule that installs a new top-level name adds it.

set_property(GLOBAL APPEND PROPERTY QH_INSTALL_TOP_LEVEL bin shaders)

# Installs an executable target into <prefix>/bin.
function(qh_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT program)
endfunction()

if(QH_BUILD_TREE_SHADERS)
  # Lookup starts beside the executable, so an installation finds its own shaders
  # first; the build tree stays only as the last fallback of this build's programs.
  install(CODE "message(STATUS \"This build also looks in its build tree for shaders (QH_BUILD_TREE_SHADERS=ON); configure with -DQH_BUILD_TREE_SHADERS=OFF for an installation that never does.\")"
          COMPONENT program)
endif()

# The marker quellhaven-install.txt at the top of the installation: a fixed first
# line (the uninstaller checks it), then every top-level name the installation owns.
# The uninstaller removes exactly these and leaves anything else in the folder.
# Called once, after every layer has added its names.
function(qh_write_install_marker)
  get_property(names GLOBAL PROPERTY QH_INSTALL_TOP_LEVEL)
  list(REMOVE_DUPLICATES names)
  string(JOIN "\n" body ${names})
  set(marker ${CMAKE_BINARY_DIR}/quellhaven-install.txt)
  file(WRITE ${marker} "Quellhaven installation manifest 1\n${body}\n")
  install(FILES ${marker} DESTINATION . COMPONENT program)
endfunction()
