# Helpers shared by src/, tests/ and bench/.

set(TARVELLIN_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Most of a file's compile time goes on parsing the framework's headers again;
# with this on, the layers and test programs are compiled a batch of files at
# a time, which costs far fewer processor-seconds. Off is the plain
# one-file-at-a-time build, which also shows a file missing an include that a
# file before it in its batch happened to bring in.
option(TARVELLIN_UNITY_BUILD "Compile the layers and tests in batches of files" ON)
set(TARVELLIN_UNITY_BATCH 8 CACHE STRING "Files per batch of the batched build")

function(tarvellin_batch target)
    if(NOT TARVELLIN_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # Anonymous-namespace types used by the test fixtures read, in a batch,
    # as if they came from a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    # A file-scope "using namespace" reaches every file after it in its
    # batch, where it can quietly pick another overload; so a batch only holds
    # files that name exactly the same namespaces. The X headers' macros
    # (None, Bool, Status...) would leak the same way, and a file asking for
    # them would get nothing if the framework's headers came in before it;
    # such files stay on their own.
    get_target_property(sources ${target} SOURCES)
    set(kinds "")
    foreach(s IN LISTS sources)
        if(NOT s MATCHES "\\.cpp$")
            continue()
        endif()
        file(STRINGS "${s}" x11 REGEX "^#(include <X11/|define JUCE_GUI_BASICS_INCLUDE_XHEADERS)")
        if(x11)
            continue()
        endif()
        file(STRINGS "${s}" used REGEX "^using namespace ")
        list(SORT used)
        string(MD5 key "${used}")
        list(FIND kinds ${key} kind)
        if(kind EQUAL -1)
            list(LENGTH kinds kind)
            list(APPEND kinds ${key})
            set(count_${kind} 0)
            set(batch_${kind} 0)
        endif()
        if(count_${kind} EQUAL TARVELLIN_UNITY_BATCH)
            set(count_${kind} 0)
            math(EXPR batch_${kind} "${batch_${kind}} + 1")
        endif()
        math(EXPR count_${kind} "${count_${kind}} + 1")
        set_source_files_properties("${s}" TARGET_DIRECTORY ${target}
            PROPERTIES UNITY_GROUP "${target}_${kind}_${batch_${kind}}")
    endforeach()
endfunction()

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
        # The signal code stays one file at a time: its vector kernels are
        # tuned per file (flatten, target attributes), and it is cheap.
        if(NOT folder STREQUAL "dsp")
            tarvellin_batch(${name})
        endif()
    endif()
endfunction()
