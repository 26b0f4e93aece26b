# cmake -DINPUT=<text file> -DOUTPUT=<C++ file> -DSYMBOL=<name> -DNAMESPACE=<ns> -P embed_text.cmake
# Writes the file's bytes as a C++ character array (and its size), so the text needs no escaping.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE}\n{\n"
  "extern const char ${SYMBOL}[] = {\n    ${body}'\\0'};\n"
  "extern const std::size_t ${SYMBOL}Size = ${size};\n"
  "} // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
