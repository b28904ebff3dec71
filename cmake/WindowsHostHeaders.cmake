# The cross build's way to the host's header-only packages (Asio, nlohmann-json): a folder of its
# own with links to just those headers, so /usr/include never joins MinGW's include path.
set(VARNEX_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VARNEX_HOST_HEADERS})
foreach(entry asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: install libasio-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${VARNEX_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()
set(VARNEX_ASIO_INCLUDE_DIR ${VARNEX_HOST_HEADERS} CACHE PATH "Folder holding asio.hpp" FORCE)

# nlohmann-json as the package its users ask for.
set(jsonConfigDir ${PROJECT_BINARY_DIR}/host-packages/nlohmann_json)
file(WRITE ${jsonConfigDir}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VARNEX_HOST_HEADERS}
    INTERFACE_INCLUDE_DIRECTORIES ${VARNEX_HOST_HEADERS})
endif()
")
file(WRITE ${jsonConfigDir}/nlohmann_jsonConfigVersion.cmake
     "set(PACKAGE_VERSION 3.11.2)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
set(nlohmann_json_DIR ${jsonConfigDir} CACHE PATH "nlohmann-json's package folder" FORCE)

# GoogleTest from the source Debian ships with it (libgtest-dev), built with MinGW.
if(VARNEX_TESTS)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(GTest_FOUND TRUE)
endif()
