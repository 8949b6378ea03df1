# ql_library(<Name> [LINKS targets...] [SYSTEM_LIBS libs...] [INTERNAL_HEADERS files...])
#   Builds Src/<Name>/*.cpp into lib Vr<Name>200.so with hidden visibility.
#   The sources see VR<NAME>_EXPORTS so the library's export macro exports.
#   INTERNAL_HEADERS names the headers of Src/<Name> that only the library
#   itself includes; every other header there is public.
function(ql_library name)
  cmake_parse_arguments(A "" "" "LINKS;SYSTEM_LIBS;INTERNAL_HEADERS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} SHARED ${srcs})
  string(TOUPPER ${name} upper)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME Vr${name}200)
  target_compile_definitions(${name} PRIVATE VR${upper}_EXPORTS)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Src)
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_SYSTEM_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES QL_INTERNAL_HEADERS "${A_INTERNAL_HEADERS}")
endfunction()

# ql_plugin(<Name> <extension> [LINKS targets...] [SYSTEM_LIBS libs...])
#   A provider (tav) or graphics (qlx) plug-in: Vr<Name>200.<ext>, no lib prefix.
function(ql_plugin name ext)
  cmake_parse_arguments(A "" "" "LINKS;SYSTEM_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} MODULE ${srcs})
  string(TOUPPER ${name} upper)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME Vr${name}200 PREFIX "" SUFFIX ".${ext}")
  target_compile_definitions(${name} PRIVATE VR${upper}_EXPORTS)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Src)
  target_link_libraries(${name} PRIVATE ${A_LINKS} ${A_SYSTEM_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# ql_config_test(<Name> SOURCES files... [CONFIG_DIR folder] [PARENT] [LINKS targets...])
#   A test program that runs with a configuration of its own. It is built into
#   <build>/configtests/<Name>/bin together with copies of libVrBase200.so and
#   of the libraries named in LINKS, with RPATH $ORIGIN, so that the base
#   library reads the "qel.xml" of that folder. The contents of CONFIG_DIR
#   (qel.xml and the files it names, sub-folders kept) are copied beside the
#   library at configure time, or with PARENT into the parent folder of bin
#   (the base library's second place to look). Without CONFIG_DIR there is no
#   configuration at all. The test runs in its bin folder, with gtest_main.
function(ql_config_test name)
  cmake_parse_arguments(A "PARENT" "CONFIG_DIR" "SOURCES;LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/configtests/${name})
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
  foreach(lib Base ${A_LINKS})
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> ${dir}/)
  endforeach()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${dir} DISCOVERY_MODE PRE_TEST)
endfunction()
