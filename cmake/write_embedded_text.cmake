# Script mode: writes OUTPUT, a C++ source defining NAMESPACE::NAME as the text of INPUT. The text
# goes into raw string literals cut into pieces well below compiler limits; the delimiter cannot
# occur in CSS or our JavaScript.
file(READ "${INPUT}" content)
string(LENGTH "${content}" length)
set(piece_size 16000)
set(body "")
set(offset 0)
while(offset LESS length)
  string(SUBSTRING "${content}" ${offset} ${piece_size} piece)
  string(APPEND body "R\"VELLORA_EMBED(${piece})VELLORA_EMBED\"\n")
  math(EXPR offset "${offset} + ${piece_size}")
endwhile()
if(body STREQUAL "")
  set(body "\"\"")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${NAMESPACE} {\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} =\n${body};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
