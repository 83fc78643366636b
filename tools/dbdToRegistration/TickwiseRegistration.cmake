# tickwise_add_registration(TARGET DBD FUNCTION)
#
# Generates, from the registrar(), function() and variable() entries of
# DBD, a C++ source defining  extern "C" int FUNCTION(void),  which an
# IOC's main() calls once before running its startup script: it registers
# every shell command, function-registry entry and IOC variable that DBD
# names.  The source is compiled into TARGET.  Used by this project's own
# build and, installed with the package, by IOCs built with CMake.
function(tickwise_add_registration target dbd function_name)
  get_filename_component(dbd_abs ${dbd} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function_name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND tickwise::dbdToRegistration ${dbd_abs} ${out} ${function_name}
    DEPENDS tickwise::dbdToRegistration ${dbd_abs}
    COMMENT "Generating ${function_name} from ${dbd}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
