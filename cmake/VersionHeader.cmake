# varnex_version_header(TARGET NAMESPACE HEADER): an interface library TARGET whose users can
# include "HEADER" (a file name, e.g. Version.h) holding the constants kVersion, kCommit and
# kVersionText in NAMESPACE. The header is brought up to date at every build.
set(VARNEX_WRITE_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/WriteVersionHeader.cmake")

function(varnex_version_header target namespace header)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(output "${dir}/${header}")
  add_custom_target(${target}_write
    COMMAND ${CMAKE_COMMAND} -D "SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            -D "VERSION=${PROJECT_VERSION}" -D "NAMESPACE=${namespace}" -D "OUTPUT=${output}"
            -P "${VARNEX_WRITE_VERSION_SCRIPT}"
    BYPRODUCTS "${output}"
    COMMENT "Checking the version header ${header}"
    VERBATIM)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE "${dir}")
  add_dependencies(${target} ${target}_write)
endfunction()
