# Build time only: these settings change how often headers are parsed, not
# what the programs do.
#
# Precompiled headers: each Qt library precompiles the Qt headers once for
# its sources; the test programs share precompiled GoogleTest and Qt headers,
# each made by a host program of its own (the tests' definitions differ only
# in macros these headers never read).
# Unity build: each internal library is compiled as a few sources that
# include its files, so that their common headers and template code are
# compiled once per batch instead of once per file.

# Off by default: with full debug information the precompiled headers are
# 175-325 MB each, and loading them cost as much system time as they saved in
# parsing (a whole build 1,405 CPU-seconds with them, 1,324 without).
option(KESTRUNE_PRECOMPILE_HEADERS "Precompile the Qt, Boost and GoogleTest headers" OFF)
option(KESTRUNE_UNITY_BUILD "Compile each internal library as a few unity sources" ON)

# The rules library's headers bring Boost to most sources.
set(KESTRUNE_BOOST_HEADERS <boost/container/flat_map.hpp> <boost/crc.hpp> <boost/regex.hpp>)
set(KESTRUNE_GTEST_HEADERS <gtest/gtest.h>)
set(KESTRUNE_QT_HEADERS
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDir> <QFile>
  <QFileDialog> <QFileInfo> <QGridLayout> <QKeyEvent> <QLabel> <QLineEdit>
  <QMainWindow> <QMenu> <QMessageBox> <QPlainTextEdit> <QPushButton>
  <QSettings> <QString> <QStringList> <QTabWidget> <QTextEdit> <QTimer>
  <QTreeWidget> <QWidget>)

# Precompiles the headers of each family named (BOOST, GTEST, QT)
# for the sources of `target` (C++ only: a C source cannot take them).
function(kestrune_precompile target)
  if(NOT KESTRUNE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(headers)
  foreach(family IN LISTS ARGN)
    list(APPEND headers ${KESTRUNE_${family}_HEADERS})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# An internal library: a unity build, and the header families named
# precompiled.
function(kestrune_speed_up_library target)
  if(KESTRUNE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  kestrune_precompile(${target} ${ARGN})
endfunction()

# The test programs of `dir` and its subfolders reuse one precompiled header
# per kind: Qt Test programs the Qt one, the other GoogleTest programs the
# GoogleTest one. Called once, after the test folders have been added.
function(kestrune_precompile_tests dir)
  if(NOT KESTRUNE_PRECOMPILE_HEADERS)
    return()
  endif()
  set(dirs ${dir})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs current)
    get_property(more DIRECTORY ${current} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${more})
    get_property(found DIRECTORY ${current} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${found})
  endwhile()

  # The hosts are programs like the tests, compiled with the same flags: a
  # program linked with Qt is compiled as position-independent code (-fPIC),
  # the others as a position-independent executable (-fPIE), and a
  # precompiled header serves only one of the two. Every program that takes
  # one has Boost's definitions, which its headers read.
  set(host_dir ${PROJECT_BINARY_DIR}/pch_host)
  file(CONFIGURE OUTPUT ${host_dir}/gtest_host.cc
       CONTENT "// Only there to make the precompiled header.\n")
  file(CONFIGURE OUTPUT ${host_dir}/qt_test_host.cc CONTENT "int main() { return 0; }\n")
  add_executable(kestrune_pch_gtest EXCLUDE_FROM_ALL ${host_dir}/gtest_host.cc)
  target_link_libraries(kestrune_pch_gtest PRIVATE GTest::gtest_main Boost::regex)
  kestrune_precompile(kestrune_pch_gtest BOOST GTEST)
  find_package(Qt6 QUIET COMPONENTS Widgets Test)
  if(TARGET Qt6::Test)
    add_executable(kestrune_pch_qt_gtest EXCLUDE_FROM_ALL ${host_dir}/gtest_host.cc)
    target_link_libraries(kestrune_pch_qt_gtest PRIVATE GTest::gtest_main Qt6::Widgets Boost::regex)
    kestrune_precompile(kestrune_pch_qt_gtest BOOST GTEST QT)
    add_executable(kestrune_pch_qt_test EXCLUDE_FROM_ALL ${host_dir}/qt_test_host.cc)
    # Without Qt Test: its definition QT_TESTCASE_BUILDDIR is the folder of
    # each test program, and the header would serve no other folder.
    target_link_libraries(kestrune_pch_qt_test PRIVATE Qt6::Widgets Boost::regex)
    kestrune_precompile(kestrune_pch_qt_test BOOST QT)
  endif()

  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(NOT type STREQUAL "EXECUTABLE" OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    kestrune_links(${target} "^Qt6::" qt)
    kestrune_links(${target} "^Qt6::Test$" qt_test)
    kestrune_links(${target} "^GTest::gtest_main$" gtest)
    set(host)
    if(qt_test AND NOT gtest)
      set(host kestrune_pch_qt_test)
    elseif(qt AND gtest)
      set(host kestrune_pch_qt_gtest)
    elseif(gtest)
      set(host kestrune_pch_gtest)
    endif()
    if(host)
      target_precompile_headers(${target} REUSE_FROM ${host})
      target_link_libraries(${target} PRIVATE Boost::regex)
      # GCC 12 takes std::string's own copies for out-of-bounds accesses
      # once the standard headers come from a precompiled header; parsed in
      # place, the same code draws no such warning.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
      endif()
    endif()
  endforeach()
endfunction()

# Sets `out` to whether `target` links a library whose name matches
# `pattern`, directly or through the libraries of this project it links.
function(kestrune_links target pattern out)
  set(seen)
  set(pending ${target})
  set(result FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(current MATCHES "${pattern}")
      set(result TRUE)
      break()
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(library IN LISTS direct interface)
      if(library AND NOT library MATCHES "NOTFOUND$")
        list(APPEND pending ${library})
      endif()
    endforeach()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
