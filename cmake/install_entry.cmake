# Run by `cmake --install` (see install.cmake), with CMAKE_INSTALL_PREFIX the
# prefix of this installation. Writes the odbcinst entry with the installed
# driver's path, and, when the setup module is installed, links help/ beside
# it to the installed help folder. Paths in the entry and in the link are the
# final ones; DESTDIR only moves where they are written.

# The final path of `dir`: absolute as it stands, else under the prefix.
function(kestrune_installed_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

kestrune_installed_path(driverDir "${KESTRUNE_ODBC_DRIVER_DIR}")
kestrune_installed_path(helpDir "${KESTRUNE_HELP_DIR}")
kestrune_installed_path(entryDir "${KESTRUNE_ENTRY_DIR}")

set(KESTRUNE_INSTALLED_DRIVER "${driverDir}/libkestrune.so")
set(entry "$ENV{DESTDIR}${entryDir}/odbcinst.ini")
message(STATUS "Installing: ${entry}")
configure_file("${KESTRUNE_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

if(KESTRUNE_HELP_LINK)
  set(link "$ENV{DESTDIR}${driverDir}/help")
  file(RELATIVE_PATH target "${driverDir}" "${helpDir}")
  message(STATUS "Installing: ${link} -> ${target}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
endif()
