# Writes OUT: one unsigned char array and its length for each of FILES,
# named by NAMES (both lists separated by "|").
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" names "${NAMES}")
set(text "/* Made at build time from the bare page's files. */\n")
foreach(file name IN ZIP_LISTS files names)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "static const unsigned char ${name}[] = {${bytes}0x00};\n")
  string(APPEND text "static const unsigned int ${name}_len = ${size};\n")
endforeach()
file(WRITE ${OUT} "${text}")
