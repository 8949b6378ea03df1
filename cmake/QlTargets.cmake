include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where an installation puts things. The configuration files and the plug-ins
# lie beside the libraries, where the base library and the managers look for
# them; the public headers of each library go to include/Qel/<Library>/.
set(QL_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(QL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/Qel)
set(QL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qel)
set(QL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A sanitized program starts with libcrypt loaded: the sanitizer runtime
# looks up the real crypt functions once, when it starts, and the file
# database plug-ins, which call them, come later through dlopen (a call
# would then jump to a null address). Kept whatever the linker's
# --as-needed, since the program itself calls nothing of it.
if(QL_SANITIZE)
  # Runs each test program (see the script).
  set(QL_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/ql-sanitized-run)
  find_library(QL_CRYPT_LIBRARY crypt REQUIRED)
  list(APPEND QL_CONSUMER_LINK_OPTIONS "SHELL:-Wl,--push-state,--no-as-needed -lcrypt -Wl,--pop-state")
endif()

# ql_library(<Name> [STATIC] [LINKS targets...] [SYSTEM_LIBS libs...] [INTERNAL_HEADERS files...])
#   Builds Src/<Name>/*.cpp into lib Vr<Name>200.so with hidden visibility.
#   The sources see VR<NAME>_EXPORTS so the library's export macro exports.
#   INTERNAL_HEADERS names the headers of Src/<Name> that only the library
#   itself includes: they are not installed. Every other header there is
#   public and installed into include/Qel/<Name>/.
#   The library is installed with its version, exported to the Qel package
#   as Qel::<Name> (the same name works inside this build) and described by
#   qel-<name>.pc for pkg-config.
#   STATIC builds a position-independent static helper library instead, for
#   linking into plug-ins: it is neither installed nor exported.
function(ql_library name)
  cmake_parse_arguments(A "STATIC" "" "LINKS;SYSTEM_LIBS;INTERNAL_HEADERS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  string(TOUPPER ${name} upper)
  foreach(h ${A_INTERNAL_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "ql_library(${name}): internal header ${h} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  if(A_STATIC)
    add_library(${name} STATIC ${srcs})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME Vr${name}200 POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(${name} PRIVATE VR${upper}_EXPORTS)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Src)
    target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_SYSTEM_LIBS})
    set_target_properties(${name} PROPERTIES QL_INTERNAL_HEADERS "${A_INTERNAL_HEADERS}")
    add_library(Qel::${name} ALIAS ${name})
    return()
  endif()

  add_library(${name} SHARED ${srcs})
  add_library(Qel::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME Vr${name}200 EXPORT_NAME ${name}
                                           VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${name} PRIVATE VR${upper}_EXPORTS)
  target_compile_features(${name} PUBLIC cxx_std_17)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Src>
                                            $<INSTALL_INTERFACE:${QL_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_SYSTEM_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  # What a program linking the library needs besides it (the sanitizer
  # runtimes of a sanitized build).
  target_link_options(${name} INTERFACE ${QL_CONSUMER_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES QL_INTERNAL_HEADERS "${A_INTERNAL_HEADERS}")

  install(TARGETS ${name} EXPORT QelTargets LIBRARY DESTINATION ${QL_INSTALL_LIBDIR})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(A_INTERNAL_HEADERS)
    list(REMOVE_ITEM headers ${A_INTERNAL_HEADERS})
  endif()
  install(FILES ${headers} DESTINATION ${QL_INSTALL_INCLUDEDIR}/${name})
  set_property(GLOBAL APPEND PROPERTY QL_PACKAGE_LIBRARIES ${name})

  # qel-<name>.pc: the prefix is the one installed into, whatever the
  # configured one; the libraries' folder is the programs' run path.
  string(TOLOWER ${name} lower)
  set(requires "")
  foreach(dep ${A_LINKS})
    set(dep_name "")
    if(TARGET ${dep})
      get_target_property(dep_name ${dep} EXPORT_NAME)
    endif()
    if(dep_name)
      string(TOLOWER ${dep_name} dep_lower)
      list(APPEND requires qel-${dep_lower})
    endif()
  endforeach()
  list(JOIN requires ", " requires)
  set(libs "-L\${libdir} -Wl,-rpath,\${libdir} -lVr${name}200" ${QL_CONSUMER_LINK_OPTIONS})
  list(JOIN libs " " libs)
  string(REPLACE "SHELL:" "" libs "${libs}")
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/qel-${lower}.pc)
  file(WRITE ${pc}.in
       "prefix=@QL_PC_PREFIX@\n"
       "libdir=\${prefix}/${QL_INSTALL_LIBDIR}\n"
       "includedir=\${prefix}/${QL_INSTALL_INCLUDEDIR}\n\n"
       "Name: qel-${lower}\n"
       "Description: Qel ${name} library (libVr${name}200.so)\n"
       "Version: ${PROJECT_VERSION}\n"
       "Requires: ${requires}\n"
       "Libs: ${libs}\n"
       "Cflags: -I\${includedir}\n")
  install(CODE "set(QL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${pc}.in\" \"${pc}\" @ONLY)
file(INSTALL \"${pc}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${QL_INSTALL_PKGCONFIGDIR}\")")
endfunction()

# ql_plugin(<Name> <extension> [TEST] [OUTPUT_NAME file] [SOURCES files...]
#           [LINKS targets...] [SYSTEM_LIBS libs...])
#   A provider (tav) or graphics (qlx) plug-in: Vr<Name>200.<ext>, no lib
#   prefix, a MODULE built from the .cpp files of the current folder (or from
#   SOURCES) with -Wl,--no-undefined; its exports are extern "C" with default
#   visibility. It is installed beside the libraries, where its manager scans.
#   TEST makes a module for tests instead: <OUTPUT_NAME>.<ext>, built outside
#   the output folder, so that no program there finds it, and never
#   installed; ql_config_test(... MODULES ...) places it beside a program.
function(ql_plugin name ext)
  cmake_parse_arguments(A "TEST" "OUTPUT_NAME" "SOURCES;LINKS;SYSTEM_LIBS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(NOT srcs)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(output Vr${name}200)
  if(A_OUTPUT_NAME)
    set(output ${A_OUTPUT_NAME})
  endif()
  add_library(${name} MODULE ${srcs})
  string(TOUPPER ${name} upper)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${output} PREFIX "" SUFFIX ".${ext}")
  target_compile_definitions(${name} PRIVATE VR${upper}_EXPORTS)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Src)
  target_link_libraries(${name} PRIVATE ${A_LINKS} ${A_SYSTEM_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(A_TEST)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testmodules/${name})
  else()
    install(TARGETS ${name} LIBRARY DESTINATION ${QL_INSTALL_LIBDIR})
  endif()
endfunction()

# ql_install_package()
#   Called once every library exists: installs the Qel CMake package
#   (find_package(Qel CONFIG) with one component per library).
function(ql_install_package)
  get_property(libs GLOBAL PROPERTY QL_PACKAGE_LIBRARIES)
  set(QL_PACKAGE_LIBRARIES ${libs})
  install(EXPORT QelTargets NAMESPACE Qel:: DESTINATION ${QL_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QelConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/QelConfig.cmake
                                INSTALL_DESTINATION ${QL_INSTALL_CMAKEDIR}
                                PATH_VARS QL_INSTALL_INCLUDEDIR QL_INSTALL_LIBDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/QelConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/QelConfig.cmake ${PROJECT_BINARY_DIR}/QelConfigVersion.cmake
          DESTINATION ${QL_INSTALL_CMAKEDIR})
endfunction()

# ql_config_test(<Name> SOURCES files... [CONFIG_DIR folder] [PARENT] [LINKS targets...]
#                [MODULES targets...])
#   A test program that runs with a configuration of its own. It is built into
#   <build>/configtests/<Name>/bin together with copies of libVrBase200.so and
#   of the libraries named in LINKS, with RPATH $ORIGIN, so that the base
#   library reads the "qel.xml" of that folder. The contents of CONFIG_DIR
#   (qel.xml and the files it names, sub-folders kept) are copied beside the
#   library at configure time, or with PARENT into the parent folder of bin
#   (the base library's second place to look). Without CONFIG_DIR there is no
#   configuration at all. The plug-in modules named in MODULES are copied
#   beside the program (and its engine library). The test runs in its bin
#   folder, with gtest_main.
function(ql_config_test name)
  cmake_parse_arguments(A "PARENT" "CONFIG_DIR" "SOURCES;LINKS;MODULES" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/configtests/${name})
  set(dir ${root}/bin)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${dir})
  if(A_CONFIG_DIR)
    set(target_dir ${dir})
    if(A_PARENT)
      set(target_dir ${root})
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${A_CONFIG_DIR} ${A_CONFIG_DIR}/*)
    foreach(f ${files})
      configure_file(${A_CONFIG_DIR}/${f} ${target_dir}/${f} COPYONLY)
    endforeach()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE Base ${A_LINKS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Src ${PROJECT_SOURCE_DIR}/Tests)
  # Only $ORIGIN: the copies beside the program, never the build's bin folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir}
                        BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  # Each copy under the name the loader asks for (the library's SONAME).
  foreach(lib Base ${A_LINKS})
    get_target_property(kind ${lib} TYPE)
    if(kind STREQUAL "SHARED_LIBRARY")
      add_custom_command(TARGET ${name} POST_BUILD
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}>
                                 ${dir}/$<TARGET_SONAME_FILE_NAME:${lib}>)
    elseif(kind STREQUAL "MODULE_LIBRARY")
      add_custom_command(TARGET ${name} POST_BUILD
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> ${dir}/)
    endif()
  endforeach()
  foreach(module ${A_MODULES})
    add_dependencies(${name} ${module})
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${module}> ${dir}/)
  endforeach()
  ql_test_suites(${name} WORKING_DIRECTORY ${dir})
endfunction()

# ql_test_suites(<target> WORKING_DIRECTORY folder)
#   Registers the test program <target> with CTest, one test per GoogleTest
#   suite (<target>.<Suite>, run as <target> --gtest_filter=<Suite>.*): a
#   process per suite rather than per test, since starting a sanitized program
#   costs more than most tests. The suites are listed when ctest runs. In the
#   sanitized build each runs through cmake/ql-sanitized-run.
function(ql_test_suites target)
  cmake_parse_arguments(A "" "WORKING_DIRECTORY" "" ${ARGN})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(QL_EXE [=[$<TARGET_FILE:${target}>]=])
set(QL_NAME ${target})
set(QL_DIR [=[${A_WORKING_DIRECTORY}]=])
set(QL_LIST [=[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]=])
set(QL_LAUNCHER [=[${QL_TEST_LAUNCHER}]=])
include([=[${PROJECT_SOURCE_DIR}/cmake/QlTestSuites.cmake]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
