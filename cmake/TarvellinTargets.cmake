# Helpers shared by src/, tests/ and bench/.

set(TARVELLIN_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# One static library per source folder. Sources are globbed so that new files
# need no edit here; the folder's library is only made once it has code.
function(tarvellin_add_layer name folder)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp"
        "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
    # A folder's main/ holds the program's entry point, built as the executable.
    list(FILTER sources EXCLUDE REGEX "/${folder}/main/")
    set(has_cpp FALSE)
    foreach(s IN LISTS sources)
        if(s MATCHES "\\.cpp$")
            set(has_cpp TRUE)
        endif()
    endforeach()
    if(has_cpp)
        add_library(${name} STATIC ${sources})
    else()
        add_library(${name} INTERFACE)
    endif()
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${name} INTERFACE tarvellin_juce ${ARG_DEPS})
    else()
        target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${name} PUBLIC tarvellin_juce ${ARG_DEPS})
        target_compile_options(${name} PRIVATE ${TARVELLIN_WARNINGS})
    endif()
endfunction()
