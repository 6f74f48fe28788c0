# Run by CPack on the staged files (CPACK_PRE_BUILD_SCRIPTS): takes the compiler's .comment and
# .note sections out of the stripped executables and the network module, as Debian's dh_strip does.
file(GLOB executables "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*"
     "${CPACK_TEMPORARY_DIRECTORY}/*/usr/libexec/vantiro/*"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/libexec/vantiro/*"
     "${CPACK_TEMPORARY_DIRECTORY}/*/usr/lib/vantiro/plugins/*"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/lib/vantiro/plugins/*")
foreach(executable IN LISTS executables)
    execute_process(
        COMMAND ${CPACK_VANTIRO_STRIP} --remove-section=.comment --remove-section=.note
                ${executable}
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
