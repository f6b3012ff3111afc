# rail_add_test(<name> SOURCES <files...> LIBRARIES <targets...>
#               [LABELS <labels...>] [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>]
#               [RESOURCE_LOCK <names...>])
#
# One test program: built from SOURCES, linked with LIBRARIES, and every GoogleTest case in it
# registered with CTest as "<name>.<case>", carrying LABELS (the program's name is always one
# of them), ENVIRONMENT and a TIMEOUT (default 60 s). Cases run in parallel (ctest -j) except
# those that hold the same RESOURCE_LOCK: name there what they share and cannot share at once.
include(GoogleTest)

function(rail_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT"
                          "SOURCES;LIBRARIES;LABELS;ENVIRONMENT;RESOURCE_LOCK")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "rail_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    set(properties TIMEOUT ${arg_TIMEOUT} LABELS "${name};${arg_LABELS}")
    if(arg_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    if(arg_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK "${arg_RESOURCE_LOCK}")
    endif()
    gtest_discover_tests(${name}
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()
