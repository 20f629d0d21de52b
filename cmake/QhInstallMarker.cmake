# The install-time half of the installation marker (see QhInstall.cmake), run inside
# cmake_install.cmake: qh_install_marker_begin as the first install rule,
# qh_install_marker_end as the last.
#
# The marker, read by the uninstaller (uninstall/uninstaller.h):
#
#   Quellhaven installation manifest 2
#   folder <path>     a folder the installation created ("." the prefix itself)
#   file <path>       a file it installed
#
# Paths are relative to the prefix, '/'-separated, of plain names. An installation
# over an earlier one keeps the earlier marker's entries that are still there (files
# as regular files, folders as folders), so one uninstall removes both. A marker of
# the first format listed whole folders; it is replaced, not merged.

# cmake_install.cmake runs with no policies set; the functions below keep these.
cmake_policy(VERSION 3.25)

set(QH_INSTALL_MARKER_NAME "quellhaven-install.txt")
set(QH_INSTALL_MARKER_FIRST_LINE "Quellhaven installation manifest 2")

# The prefix as an absolute path, and where it lies on disk (under DESTDIR).
function(qh_install_marker_roots prefix_var root_var)
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(${prefix_var} "${prefix}" PARENT_SCOPE)
  set(${root_var} "$ENV{DESTDIR}${prefix}" PARENT_SCOPE)
endfunction()

# True when `path` is one the uninstaller accepts: plain names joined by single '/'.
function(qh_install_marker_path_ok path out_var)
  set(ok TRUE)
  if(path STREQUAL "" OR path MATCHES "^/|/$|//|(^|/)\\.\\.?(/|$)|[\n\r;]")
    set(ok FALSE)
  endif()
  set(${out_var} ${ok} PARENT_SCOPE)
endfunction()

function(qh_install_marker_begin plan)
  include("${plan}")
  qh_install_marker_roots(prefix root)
  set(created)
  # A staged install (DESTDIR) says nothing about which folders exist where the files
  # finally land, so it claims none: the uninstaller then removes files only.
  if("$ENV{DESTDIR}" STREQUAL "")
    foreach(folder . ${QH_INSTALL_PLANNED_FOLDERS})
      if(NOT IS_DIRECTORY "${root}/${folder}")
        list(APPEND created "${folder}")
      endif()
    endforeach()
  endif()
  set(QH_INSTALL_PLANNED_FOLDERS "${QH_INSTALL_PLANNED_FOLDERS}" PARENT_SCOPE)
  set(QH_INSTALL_CREATED_FOLDERS "${created}" PARENT_SCOPE)
endfunction()

# The entries of an earlier marker at `marker` that are still there.
function(qh_install_marker_read_earlier root marker files_var folders_var)
  set(files)
  set(folders)
  if(EXISTS "${marker}" AND NOT IS_SYMLINK "${marker}" AND NOT IS_DIRECTORY "${marker}")
    file(READ "${marker}" text)
    string(REPLACE "\r" "" text "${text}")
    if(NOT text MATCHES "^${QH_INSTALL_MARKER_FIRST_LINE}\n")
      message(STATUS "Replacing an installation marker of another format: files of the earlier installation that this one does not install are left where they are")
    elseif(text MATCHES ";")
      # A list separator in a path would split it into other paths.
      message(STATUS "Replacing an installation marker that names a path with ';'")
    else()
      string(REGEX MATCHALL "[^\n]+" lines "${text}")
      foreach(line IN LISTS lines)
        if(line MATCHES "^file (.+)$")
          set(path "${CMAKE_MATCH_1}")
          qh_install_marker_path_ok("${path}" ok)
          if(ok AND EXISTS "${root}/${path}" AND NOT IS_SYMLINK "${root}/${path}"
             AND NOT IS_DIRECTORY "${root}/${path}")
            list(APPEND files "${path}")
          endif()
        elseif(line MATCHES "^folder (.+)$")
          set(path "${CMAKE_MATCH_1}")
          qh_install_marker_path_ok("${path}" ok)
          if((ok OR path STREQUAL ".") AND IS_DIRECTORY "${root}/${path}"
             AND NOT IS_SYMLINK "${root}/${path}")
            list(APPEND folders "${path}")
          endif()
        endif()
      endforeach()
    endif()
  endif()
  set(${files_var} "${files}" PARENT_SCOPE)
  set(${folders_var} "${folders}" PARENT_SCOPE)
endfunction()

function(qh_install_marker_end)
  qh_install_marker_roots(prefix root)
  set(marker "${root}/${QH_INSTALL_MARKER_NAME}")

  # This installation's files, from the list CMake keeps of what it installed.
  set(files)
  set(used_folders)
  foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(installed "${installed}" ABSOLUTE)
    file(RELATIVE_PATH path "${prefix}" "${installed}")
    if(path STREQUAL QH_INSTALL_MARKER_NAME)
      continue()
    endif()
    qh_install_marker_path_ok("${path}" ok)
    if(NOT ok)
      message(WARNING "${installed} lies outside the installation folder or has a name the uninstaller cannot list; the uninstaller will leave it")
      continue()
    endif()
    list(APPEND files "${path}")
    get_filename_component(folder "${path}" DIRECTORY)
    if(NOT folder STREQUAL "")
      list(APPEND used_folders "${folder}")
    endif()
  endforeach()

  # A folder no install helper noted was not looked at before the install, so
  # whether it was created here is unknown: it is not listed, and stays when empty.
  list(REMOVE_DUPLICATES used_folders)
  foreach(folder IN LISTS used_folders)
    if(NOT folder IN_LIST QH_INSTALL_PLANNED_FOLDERS)
      message(WARNING "${folder} is not a folder of the install helpers in cmake/QhInstall.cmake; the uninstaller will not remove it")
    endif()
  endforeach()

  set(folders)
  foreach(folder IN LISTS QH_INSTALL_CREATED_FOLDERS)
    if(IS_DIRECTORY "${root}/${folder}" AND NOT IS_SYMLINK "${root}/${folder}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()

  qh_install_marker_read_earlier("${root}" "${marker}" earlier_files earlier_folders)
  list(APPEND files ${earlier_files})
  list(APPEND folders ${earlier_folders})
  list(REMOVE_DUPLICATES files)
  list(REMOVE_DUPLICATES folders)
  list(SORT files)
  list(SORT folders)

  set(text "${QH_INSTALL_MARKER_FIRST_LINE}\n")
  foreach(folder IN LISTS folders)
    string(APPEND text "folder ${folder}\n")
  endforeach()
  foreach(path IN LISTS files)
    string(APPEND text "file ${path}\n")
  endforeach()

  # Written beside the marker and renamed over it, so an interrupted install never
  # leaves half a list.
  message(STATUS "Installing: ${marker}")
  file(WRITE "${marker}.part" "${text}")
  file(RENAME "${marker}.part" "${marker}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${prefix}/${QH_INSTALL_MARKER_NAME}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
