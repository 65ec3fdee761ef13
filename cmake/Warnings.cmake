# Warning flags for Korvane's own targets.
function(kvn_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    if(KVN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
