# Run by `cmake --install` (and cpack): copies each layer's public headers
# (not its *_internal.h) to ${QOR_HEADERS_TO}/<layer>/, their includes of one
# another written as "qor/<layer>/...". Set by the caller: QOR_SOURCE_DIR,
# QOR_LAYERS, QOR_HEADERS_TO.
string(REPLACE ";" "|" layers "${QOR_LAYERS}")
foreach(layer ${QOR_LAYERS})
  file(GLOB headers "${QOR_SOURCE_DIR}/${layer}/*.h")
  list(FILTER headers EXCLUDE REGEX "_internal\\.h$")
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(READ ${header} text)
    string(REGEX REPLACE "#include \"(${layers})/" "#include \"qor/\\1/" text "${text}")
    set(to "${QOR_HEADERS_TO}/${layer}/${name}")
    message(STATUS "Installing: ${to}")
    file(WRITE "${to}" "${text}")
  endforeach()
endforeach()
