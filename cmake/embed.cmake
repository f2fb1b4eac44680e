# Turns a binary file into a C++ array: cmake -DINPUT=f -DOUTPUT=o.cpp -DSYMBOL=name -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "#include <cstddef>\n#include <cstdint>\nextern const std::uint8_t ${SYMBOL}[] = {\n${bytes}};\nextern const std::size_t ${SYMBOL}Size = ${size};\n")
