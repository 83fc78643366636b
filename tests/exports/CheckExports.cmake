# cmake -DNM=... -DLIBRARY=... -DALLOWED=... [-DIGNORE_STD=ON] -P CheckExports.cmake
# IGNORE_STD: leave out the standard library's own template instances
# (std::..., and their typeinfo), which a library built with hidden
# visibility still exports when their arguments are the standard library's.
cmake_minimum_required(VERSION 3.16)
# nm_lines OUT [NM_OPTIONS...]: the library's defined dynamic symbols, in
# the order of its symbol table
function(nm_lines out)
  execute_process(COMMAND ${NM} -D --defined-only --no-sort ${ARGN} ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
nm_lines(lines -C)
nm_lines(mangled_lines)
set(exported)
set(index -1)
foreach(line IN LISTS lines)
  math(EXPR index "${index} + 1")
  # "<address> <type> <name>": the type may differ between builds.
  # AddressSanitizer adds an __odr_asan companion to each exported variable.
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(IGNORE_STD)
      # In namespace std (with its typeinfo, vtable, guard variables and
      # local statics; a const member is "_ZNK..."), judged by the mangled name.
      list(GET mangled_lines ${index} mangled)
      if(mangled MATCHES " _Z(T[ISV]|GV|Z)*(N[rVKRO]*)?St")
        continue()
      endif()
    endif()
    if(NOT name MATCHES "^__odr_asan")
      list(APPEND exported "${name}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)

file(STRINGS ${ALLOWED} allowed)
# A class with virtual bases has construction vtables beside its vtable;
# clang exports them with the class, gcc keeps them local.  They belong to
# the class, so they are allowed wherever its vtable is.
set(construction_vtables ${exported})
list(FILTER construction_vtables INCLUDE REGEX "^construction vtable for .*-in-")
foreach(name IN LISTS construction_vtables)
  string(REGEX REPLACE "^construction vtable for .*-in-(.+)$" "vtable for \\1" owner "${name}")
  if(owner IN_LIST allowed)
    list(REMOVE_ITEM exported "${name}")
  endif()
endforeach()
set(unexpected ${exported})
list(REMOVE_ITEM unexpected ${allowed})
set(missing ${allowed})
list(REMOVE_ITEM missing ${exported})
get_filename_component(list_name ${ALLOWED} NAME)
set(report "")
if(unexpected)
  string(REPLACE ";" "\n  " unexpected "${unexpected}")
  string(APPEND report "exported but not in ${list_name}:\n  ${unexpected}\n")
endif()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  string(APPEND report "in ${list_name} but not exported:\n  ${missing}\n")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
