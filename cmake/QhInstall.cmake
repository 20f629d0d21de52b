# The installed layout, under the prefix given to `cmake --install`:
#
#   bin/quellhaven           the workspace program (and later programs beside it)
#   shaders/...              compiled SPIR-V and the GLSL files compiled at run time,
#                            found by the programs one level up from their folder
#   Uninstall                the uninstaller
#   quellhaven-install.txt   the marker: what this installation put there
#
# The prefix may be shared with other programs (~/.local, /usr/local), so the marker
# lists files, never whole folders: every file the install step installed, relative
# to the prefix, and the folders it had to create. The uninstaller removes exactly
# those. The marker is written by the install step itself (QhInstallMarker.cmake),
# from the list of files CMake installed, so a rule cannot be forgotten in it.
#
# Install rules go through the helpers below (qh_install_program, qh_install_files),
# which note their destination folder: the install step looks, before it installs
# anything, which of those folders are already there, and records only the ones it
# created. A rule that installs into "." needs no helper.

set(QH_INSTALL_PLAN ${CMAKE_BINARY_DIR}/quellhaven-install-plan.cmake)

# The first install rule of the project (this file is included before any layer):
# notes the folders that exist before anything is installed.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/QhInstallMarker.cmake\")
qh_install_marker_begin(\"${QH_INSTALL_PLAN}\")" COMPONENT program)

# Notes `folder` (relative to the prefix) and every folder above it.
function(qh_note_install_folder folder)
  string(REGEX REPLACE "/+$" "" folder "${folder}")
  while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
    set_property(GLOBAL APPEND PROPERTY QH_INSTALL_FOLDERS ${folder})
    get_filename_component(folder ${folder} DIRECTORY)
  endwhile()
endfunction()

# Installs an executable target into <prefix>/bin.
function(qh_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT program)
  qh_note_install_folder(bin)
endfunction()

# Installs files into <prefix>/<destination>.
function(qh_install_files destination)
  install(FILES ${ARGN} DESTINATION ${destination} COMPONENT program)
  qh_note_install_folder(${destination})
endfunction()

if(QH_BUILD_TREE_SHADERS)
  # Lookup starts beside the executable, so an installation finds its own shaders
  # first; the build tree stays only as the last fallback of this build's programs.
  install(CODE "message(STATUS \"This build also looks in its build tree for shaders (QH_BUILD_TREE_SHADERS=ON); configure with -DQH_BUILD_TREE_SHADERS=OFF for an installation that never does.\")"
          COMPONENT program)
endif()

# The last install rule: writes the marker from what was installed. Called once,
# after every layer has added its rules.
function(qh_write_install_marker)
  get_property(folders GLOBAL PROPERTY QH_INSTALL_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  set(plan "# Written by cmake/QhInstall.cmake: the folders this project's install rules use.\n")
  string(APPEND plan "set(QH_INSTALL_PLANNED_FOLDERS [==[${folders}]==])\n")
  file(CONFIGURE OUTPUT ${QH_INSTALL_PLAN} CONTENT "${plan}" @ONLY)
  install(CODE "qh_install_marker_end()" COMPONENT program)
endfunction()
