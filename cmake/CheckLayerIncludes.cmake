# cmake -DLAYER=<target> -DLIST=<file> -DSTAMP=<file> -P CheckLayerIncludes.cmake
# Fails when a file of a commonlib layer includes ("...") a header that is neither
# platform/'s nor one the layer may use. LIST holds the headers it may use, one a
# line, then "--", then the layer's files.
file(STRINGS ${LIST} lines)
list(FIND lines "--" split)
list(SUBLIST lines 0 ${split} allowed)
math(EXPR first_file "${split} + 1")
list(SUBLIST lines ${first_file} -1 files)

set(faults)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(header MATCHES "^platform/")
      continue()
    endif()
    list(FIND allowed "${header}" found)
    if(found EQUAL -1)
      list(APPEND faults "${file}: includes \"${header}\", which ${LAYER} may not use")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}\n${LAYER} may include only its own headers, those of the layers it links and platform/'s.")
endif()
file(TOUCH ${STAMP})
