# Reads a module-definition file and builds a shared module from it, so that
# the .def stays the one place that names the module's exports, their
# ordinals and its heap size.

# Sets <prefix>_NAME, <prefix>_HEAPSIZE, and the parallel lists
# <prefix>_EXPORTS (exported names) and <prefix>_ORDINALS.
function(tarnik_read_module_def def prefix)
  file(READ "${def}" content)
  # ';' starts a comment in a .def but separates CMake list items.
  string(REPLACE ";" "#" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(name "")
  set(heapsize 0)
  set(names "")
  set(ordinals "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^EXPORTS$")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)([ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*)?[ \t]+@([0-9]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
      list(APPEND ordinals "${CMAKE_MATCH_3}")
    else()
      set(in_exports FALSE)
      if(line MATCHES "^LIBRARY[ \t]+([A-Za-z0-9_]+)")
        set(name "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^HEAPSIZE[ \t]+([0-9]+)")
        set(heapsize "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  if(name STREQUAL "" OR names STREQUAL "")
    message(FATAL_ERROR "${def}: no LIBRARY name or no EXPORTS")
  endif()
  set(${prefix}_NAME "${name}" PARENT_SCOPE)
  set(${prefix}_HEAPSIZE "${heapsize}" PARENT_SCOPE)
  set(${prefix}_EXPORTS "${names}" PARENT_SCOPE)
  set(${prefix}_ORDINALS "${ordinals}" PARENT_SCOPE)
endfunction()

# Writes <dir>/module_def.h (name, heap size and export table for C and C++)
# and <dir>/exports.map (the linker version script that exports exactly the
# .def's names).
function(tarnik_generate_from_def def dir)
  tarnik_read_module_def("${def}" DEF)
  set(rows "")
  set(globals "")
  foreach(name ordinal IN ZIP_LISTS DEF_EXPORTS DEF_ORDINALS)
    string(APPEND rows " \\\n  X(${ordinal}, ${name})")
    string(APPEND globals "    ${name};\n")
  endforeach()
  file(CONFIGURE OUTPUT "${dir}/module_def.h" CONTENT
"/* Generated from ${def}; edit that file instead. */
#ifndef MODULE_DEF_H
#define MODULE_DEF_H
#define MODULE_DEF_NAME \"${DEF_NAME}\"
#define MODULE_DEF_HEAPSIZE ${DEF_HEAPSIZE}
/* X(ordinal, exported name) for every export, in .def order. */
#define MODULE_DEF_EXPORTS(X)${rows}
#endif
")
  file(CONFIGURE OUTPUT "${dir}/exports.map" CONTENT
"/* Generated from ${def}; edit that file instead. */
{
  global:
${globals}  local: *;
};
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
endfunction()

# The .def for a Win32 linker: the module name, description and exports with
# their ordinals. Win32 has no resident or non-resident name tables, no
# segment attributes and no local heap, so the rest of the 16-bit .def has
# nothing to map to there.
function(tarnik_generate_win32_def def out)
  tarnik_read_module_def("${def}" DEF)
  file(READ "${def}" content)
  string(REGEX MATCH "DESCRIPTION[ \t]+'[^']*'" description "${content}")
  set(exports "")
  foreach(name ordinal IN ZIP_LISTS DEF_EXPORTS DEF_ORDINALS)
    string(APPEND exports "    ${name} @${ordinal}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${out}" CONTENT
"; Generated from ${def}; edit that file instead.
LIBRARY ${DEF_NAME}
${description}
EXPORTS
${exports}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
endfunction()

# A shared module built from the library's objects and its own start-up,
# exporting exactly what <def> lists.
function(tarnik_add_module target def)
  if(WIN32)
    tarnik_add_windows_module(${target} ${def})
    return()
  endif()
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}.def.d")
  tarnik_generate_from_def("${def}" "${gen}")
  add_library(${target} SHARED
    "${PROJECT_SOURCE_DIR}/platform/startup/startup.cpp"
    $<TARGET_OBJECTS:tarnik_core>)
  target_include_directories(${target} PRIVATE "${gen}")
  target_link_libraries(${target} PRIVATE tarnik_core_headers)
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${gen}/exports.map"
    # The start-up is the module's entry address, so a loader can run it
    # without it being an export.
    "-Wl,-e,TarnikModuleEntry"
    "-Wl,-Bsymbolic"
    "-Wl,--no-undefined")
  set_target_properties(${target} PROPERTIES LINK_DEPENDS "${gen}/exports.map")
  set_property(TARGET ${target} PROPERTY TARNIK_MODULE_DEF_DIR "${gen}")
endfunction()

# Windows: <NAME>.DLL and its import library, the linker given the .def.
function(tarnik_add_windows_module target def)
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}.def.d")
  tarnik_generate_from_def("${def}" "${gen}")
  tarnik_read_module_def("${def}" DEF)
  tarnik_generate_win32_def("${def}" "${gen}/${DEF_NAME}.def")
  add_library(${target} SHARED
    "${PROJECT_SOURCE_DIR}/platform/startup/startup.cpp"
    $<TARGET_OBJECTS:tarnik_core>
    "${gen}/${DEF_NAME}.def")
  target_include_directories(${target} PRIVATE "${gen}")
  target_link_libraries(${target} PRIVATE tarnik_core_headers)
  # Self-contained: no MinGW runtime DLLs to ship beside it.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${DEF_NAME}" SUFFIX ".DLL"
    IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  set_property(TARGET ${target} PROPERTY TARNIK_MODULE_DEF_DIR "${gen}")
endfunction()
