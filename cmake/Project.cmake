# Shared build settings for the project's own targets.

set(DM_WARNINGS -Wall -Wextra)
# Warnings fail the build only where the project's own checks ask for it (./test, CI): a
# packager's newer compiler may find new warnings, which must not break the build.
if(DM_WERROR)
  list(APPEND DM_WARNINGS -Werror)
endif()

# Each function in a section of its own, so that the programs' links can leave out what
# nothing calls (less code to map for a program that stays resident).
add_compile_options(-ffunction-sections -fdata-sections)

if(DM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(DM_FUZZ)
  # Libraries get coverage instrumentation; the fuzz targets add the libFuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# dm_warnings(target): the project's warnings for its own code.
function(dm_warnings target)
  target_compile_options(${target} PRIVATE ${DM_WARNINGS})
endfunction()

# dm_library(name SOURCES ... [LINKS ...]): a static library whose public headers are
# included as "folder/header.h" from the project root.
function(dm_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose sources are still to come still yields a linkable library.
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp" "")
    set(ARG_SOURCES "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  dm_warnings(${name})
endfunction()

# dm_add_subdirectories(): adds every direct subfolder that holds a CMakeLists.txt, so
# new test, bench, fuzz and tool folders need no edit of a shared file.
function(dm_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# dm_sources(var dir...): the .cpp files of the given folders (not recursive).
function(dm_sources var)
  set(all "")
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  list(SORT all)
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# dm_add_gtest(name SOURCES ... LINKS ... [LABELS ...]): a GoogleTest executable whose
# tests are registered with ctest one by one.
function(dm_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  dm_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit"
                       DISCOVERY_TIMEOUT 60)
  if(ARG_LABELS)
    # gtest_discover_tests flattens a list-valued property ("unit;tsan" would set LABELS to
    # "unit" only), so the extra labels are set on the discovered tests by a script that ctest
    # runs after the discovery script (${name}_TESTS is the list of discovered test names).
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_script}"
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"unit;${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  endif()
endfunction()
