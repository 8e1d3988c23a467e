# The browser benchmarks' anchor (bench/web_anchor/anchor.cpp), built by the web
# preset beside the client and laid out as a site of its own in build/web/anchor.
add_executable(prizedraw_web_anchor ${CMAKE_CURRENT_LIST_DIR}/web_anchor/anchor.cpp)
set_target_properties(prizedraw_web_anchor PROPERTIES OUTPUT_NAME anchor SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/anchor)
target_link_libraries(prizedraw_web_anchor PRIVATE web_imgui)
target_link_options(prizedraw_web_anchor PRIVATE -sENVIRONMENT=web -sUSE_WEBGL2=1
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sALLOW_MEMORY_GROWTH=1
  -sEXPORTED_RUNTIME_METHODS=ccall)
foreach(page index.html anchor.css page.js)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/web_anchor/${page} ${CMAKE_BINARY_DIR}/anchor/${page} COPYONLY)
endforeach()
