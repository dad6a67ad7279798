# Unit tests: every folder under tests/unit (but common/) is one GoogleTest
# executable; tests/unit/common holds the fixtures they share.
if(WIN32)
  # GoogleTest built with the cross toolchain from Debian's sources.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env;WINEPREFIX=${wine_prefix};WINEDEBUG=-all;${PROJECT_SOURCE_DIR}/tools/wine-run.sh)
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest not found: unit tests are not built")
    return()
  endif()
endif()
include(GoogleTest)

file(GLOB common_test_sources CONFIGURE_DEPENDS tests/unit/common/*.cpp)
add_library(test_support STATIC ${common_test_sources})
target_include_directories(test_support PUBLIC tests/unit)
target_link_libraries(test_support PUBLIC trovik_core GTest::gtest GTest::gmock)
target_compile_options(test_support PRIVATE ${trovik_test_options})

file(GLOB test_groups LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*)
foreach(dir IN LISTS test_groups)
  get_filename_component(group ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR group STREQUAL "common")
    continue()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  add_executable(unit_${group} ${sources})
  target_link_libraries(unit_${group} PRIVATE test_support GTest::gtest_main)
  target_compile_options(unit_${group} PRIVATE ${trovik_test_options})
  trovik_unity_build(unit_${group} ${TROVIK_TEST_UNITY_BATCH})
  set(more "")
  if(group STREQUAL "updates")
    # Keys, signatures and certificates made afresh for each run.
    set(more ENVIRONMENT_MODIFICATION "TROVIK_UPDATE_KEYS=set:${CMAKE_BINARY_DIR}/update-keys"
             FIXTURES_REQUIRED update_keys)
  endif()
  # The sanitizer build runs each group only as one process (below): its
  # checks find the same there, while a process for each test (the
  # sanitizers' start and leak check some 700 times) took 1,040 s of
  # processor time against 300 s, more than CI on two cores can spare.
  if(NOT TROVIK_SANITIZE)
    gtest_discover_tests(unit_${group}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "TROVIK_TEST_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures" ${more})
  endif()
  if(NOT WIN32)
    # The whole group in one process as well: a test that passes only in a
    # process of its own (a fork after an earlier test started the task
    # pools, whose threads the child lacks) fails here instead of hanging a
    # run of the group by hand.
    add_test(NAME unit_${group}.one_process COMMAND unit_${group})
    set_tests_properties(unit_${group}.one_process PROPERTIES TIMEOUT 600
      ENVIRONMENT "TROVIK_TEST_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures" ${more})
  endif()
endforeach()
add_test(NAME update_keys
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/updates/make_keys.sh ${CMAKE_BINARY_DIR}/update-keys)
set_tests_properties(update_keys PROPERTIES FIXTURES_SETUP update_keys)

# Stand-ins for outside programs that tests put first on PATH, built into
# fakes/ beside the test executables (see tests/fakes/fake_tool.cpp).
foreach(tool powershell nvidia-smi)
  add_executable(fake_${tool} tests/fakes/fake_tool.cpp)
  target_compile_definitions(fake_${tool} PRIVATE FAKE_NAME="${tool}")
  target_link_libraries(fake_${tool} PRIVATE trovik_options)
  set_target_properties(fake_${tool} PROPERTIES
    OUTPUT_NAME ${tool} SUFFIX ".exe" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakes)
endforeach()
# A second nvidia-smi for the fixed folder, answering under a name of its own.
add_executable(fake_nvidia-smi-fixed tests/fakes/fake_tool.cpp)
target_compile_definitions(fake_nvidia-smi-fixed PRIVATE FAKE_NAME="nvidia-smi-fixed")
target_link_libraries(fake_nvidia-smi-fixed PRIVATE trovik_options)
set_target_properties(fake_nvidia-smi-fixed PROPERTIES
  OUTPUT_NAME nvidia-smi SUFFIX ".exe" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakes/nvsmi)
foreach(group unit_winps unit_admin unit_apps unit_startup_items unit_installed_apps unit_open
              unit_graphics_commands unit_dev_commands)
  if(TARGET ${group})
    add_dependencies(${group} fake_powershell fake_nvidia-smi fake_nvidia-smi-fixed)
  endif()
endforeach()

# Command-line tests: each tests/cli/*.sh runs against the built programs;
# exit code 77 marks a test skipped (it names what it waits for).
if(NOT WIN32)
  file(GLOB cli_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cli/*.sh)
  foreach(script IN LISTS cli_tests)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME cli.${name} COMMAND bash ${script})
    set_tests_properties(cli.${name} PROPERTIES
      ENVIRONMENT "TROVIK=$<TARGET_FILE:trovik>;TROVIK_CALL=$<TARGET_FILE:trovik-call>;TROVIK_TEST_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures"
      SKIP_RETURN_CODE 77
      TIMEOUT 120)
  endforeach()
  # Runs of the harness one after another: they stop starting after 90 s (or
  # ten runs), and each has a limit of 20 s of its own, so this only catches
  # what those miss.
  set_tests_properties(cli.end_during_warm_up PROPERTIES TIMEOUT 300)
  # These start the programs a dozen times and more, each a full start of the
  # program (8 to 21 s together on an idle machine): on two cores shared at
  # load 70 that takes twenty times as long, so their limit is that of the
  # others times their cost.
  set_tests_properties(cli.admin_modes cli.storage_call PROPERTIES TIMEOUT 600)
  # Five runs of tools/test-as-user.sh, each with a ctest of its own and the
  # waits for its test user's processes (about 40 s on an idle machine).
  set_tests_properties(cli.test_as_user PROPERTIES TIMEOUT 600)
endif()

# The desktop shell's tests: the GTK shell on Linux, trovik.exe under Wine;
# the sanitizer build leaves them out, as it does the benchmarks.
option(TROVIK_SHELL_TESTS "Build the desktop shell's tests" ON)
if(WIN32)
  add_subdirectory(tests/shell/windows)
elseif(TROVIK_SHELL_TESTS)
  add_subdirectory(tests/shell)
endif()
