# `cmake --install`: the driver and its setup module side by side in the ODBC
# driver folder (ConfigDSN loads the module from the driver's own folder), the
# help page under share/, and an entry for `odbcinst -i -d -f` that names the
# installed driver as Driver= and Setup=. The viewer's own rule
# (odbc/quorvane) puts Quorvane in bin/.
include(GNUInstallDirs)

set(KESTRUNE_ODBC_DRIVER_DIR "${CMAKE_INSTALL_LIBDIR}/odbc" CACHE STRING
    "Where libkestrune.so and libkestrune_setup.so are installed: relative to the prefix, or absolute")
# The viewer looks for its help page at ../share/quorvane/help from its own
# folder; the setup dialog looks in help/ beside its module, which is made a
# link to this folder.
set(KESTRUNE_HELP_DIR "${CMAKE_INSTALL_DATADIR}/quorvane/help")
set(KESTRUNE_ENTRY_DIR "${CMAKE_INSTALL_DATADIR}/kestrune")

file(RELATIVE_PATH viewerToHelp "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${KESTRUNE_HELP_DIR}")
if(KESTRUNE_BUILD_VIEWER AND NOT viewerToHelp STREQUAL "../share/quorvane/help")
  message(WARNING "Quorvane will not find its help page: it looks in "
          "../share/quorvane/help from ${CMAKE_INSTALL_BINDIR}")
endif()

install(TARGETS kestrune LIBRARY DESTINATION "${KESTRUNE_ODBC_DRIVER_DIR}")
if(TARGET kestrune_setup)
  install(TARGETS kestrune_setup LIBRARY DESTINATION "${KESTRUNE_ODBC_DRIVER_DIR}")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/doc/help/index.html"
        DESTINATION "${KESTRUNE_HELP_DIR}")

# The entry and the help link need the paths of this installation, which are
# known only at install time (`cmake --install --prefix` may change them).
install(CODE "
  set(KESTRUNE_ODBC_DRIVER_DIR [[${KESTRUNE_ODBC_DRIVER_DIR}]])
  set(KESTRUNE_HELP_DIR [[${KESTRUNE_HELP_DIR}]])
  set(KESTRUNE_ENTRY_DIR [[${KESTRUNE_ENTRY_DIR}]])
  set(KESTRUNE_ENTRY_TEMPLATE [[${PROJECT_SOURCE_DIR}/odbc/odbcinst.ini.in]])
  set(KESTRUNE_HELP_LINK $<TARGET_EXISTS:kestrune_setup>)
  include([[${CMAKE_CURRENT_LIST_DIR}/install_entry.cmake]])
")
