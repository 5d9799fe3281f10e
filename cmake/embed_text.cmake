# vellora_embed_text(<output.cpp> <input file> <C++ namespace> <constant name> [DEPENDS ...])
# Generates a source file that defines `const std::string_view <name>` holding the input's bytes.
function(vellora_embed_text output input namespace name)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DNAME=${name}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_embedded_text.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/write_embedded_text.cmake ${ARGN}
    COMMENT "Embedding ${name}"
    VERBATIM)
endfunction()
