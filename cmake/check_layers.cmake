# Fails when a module includes a module declared after it.
#
#   cmake -DSRC=<src folder> [-DSTAMP=<file to touch on success>] -P check_layers.cmake
#
# The order is the add_subdirectory order of SRC/CMakeLists.txt, a folder
# whose own CMakeLists.txt adds folders standing for those in turn
# (src/areas). A file belongs to the module whose folder is the longest
# prefix of its path; an include "a/b.h" names the module the same way.
# Tests (*_test.cpp, *_test.h) sit above every module and are not checked.

if(NOT SRC)
  message(FATAL_ERROR "check_layers: SRC is not set")
endif()

function(layers_of folder prefix out)
  set(result "")
  file(STRINGS "${folder}/CMakeLists.txt" lines REGEX "^[ \t]*add_subdirectory\\(")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*add_subdirectory\\(([^ )]+).*" "\\1" sub "${line}")
    set(inner "")
    if(EXISTS "${folder}/${sub}/CMakeLists.txt")
      file(STRINGS "${folder}/${sub}/CMakeLists.txt" nested REGEX "^[ \t]*add_subdirectory\\(")
      if(nested)
        layers_of("${folder}/${sub}" "${prefix}${sub}/" inner)
      endif()
    endif()
    if(inner)
      list(APPEND result ${inner})
    else()
      list(APPEND result "${prefix}${sub}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

layers_of("${SRC}" "" order)

# The index in `order` of the module holding `path`, or -1.
function(module_of path out)
  set(best -1)
  set(bestLength 0)
  set(i 0)
  foreach(layer IN LISTS order)
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${layer}/" AND n GREATER bestLength)
      set(best ${i})
      set(bestLength ${n})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
set(broken "")
foreach(file IN LISTS files)
  if(file MATCHES "_test\\.(cpp|h)$")
    continue()
  endif()
  module_of("${file}" own)
  if(own EQUAL -1)
    continue()
  endif()
  list(GET order ${own} ownName)
  file(STRINGS "${SRC}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    module_of("${target}" used)
    if(used GREATER own)
      list(GET order ${used} usedName)
      list(APPEND broken "  src/${file} (${ownName}) includes \"${target}\" (${usedName}, declared later)")
    endif()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n" text)
  message(FATAL_ERROR "Upward includes: a module may include only modules declared before it "
                      "(src/CMakeLists.txt order):\n${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
