# Writes INPUT's bytes into OUTPUT as a C++ array named NAME (a trailing zero
# byte is added, so text files can be used as C strings).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
if(TEXT)
  file(WRITE "${OUTPUT}" "#include \"generated_assets.h\"\nnamespace { const unsigned char kBytes[] = {\n${bytes}0x00};}\nconst char* const ${NAME} = reinterpret_cast<const char*>(kBytes);\n")
else()
  file(WRITE "${OUTPUT}" "#include \"generated_assets.h\"\nextern const unsigned char ${NAME}[${size}] = {\n${bytes}};\n")
endif()
