# Writes the agent's flat image as a C++ array: cmake -DIMAGE=... -DOUTPUT=... -P embed.cmake
file(READ ${IMAGE} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.new
     "// Made by agent/embed.cmake from the agent's image; not to be edited.\n"
     "#include <cstddef>\n"
     "namespace agent {\n"
     "alignas(4096) extern const unsigned char ImageBytes[] = {\n${bytes}};\n"
     "extern const std::size_t ImageSize = ${size};\n"
     "}  // namespace agent\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
