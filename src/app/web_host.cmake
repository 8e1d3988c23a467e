#The web host(included by CMakeLists.txt here in the browser build) : the
#client, the renderer and the web host compiled to WebAssembly, packed with the
#scenes, sounds, images and fonts, then laid out as the site the back end
#serves(scripts / web_site.py) : content - hashed file names, precompressed copies,
#the page, its manifest and its service worker, in build / web / site.
set(WEB_APP_SOURCES webgl_surface.cpp web_host.cpp web_main.cpp)
list(TRANSFORM WEB_APP_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

#The fonts the renderer loads, packed at / fonts.
set(WEB_FONT_DIR "/usr/share/fonts/truetype/dejavu")
foreach(font DejaVuSans.ttf DejaVuSans-Bold.ttf)
  if(NOT EXISTS "${WEB_FONT_DIR}/${font}")
    message(FATAL_ERROR "${WEB_FONT_DIR}/${font} not found: install fonts-dejavu-core")
  endif()
endforeach()

add_executable(prizedraw_web ${WEB_APP_SOURCES})
set_target_properties(prizedraw_web PROPERTIES OUTPUT_NAME prizedraw SUFFIX ".js")
target_include_directories(prizedraw_web PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(prizedraw_web PRIVATE prizedraw_renderer prizedraw_client web_imgui)
#Components register themselves by type name from static initialisers : every
#object of the client and the engine layer is linked, referenced or not .
target_link_options(prizedraw_web PRIVATE
  -Wl,--whole-archive $<TARGET_FILE:prizedraw_client> $<TARGET_FILE:prizedraw_platform>
  -Wl,--no-whole-archive)
target_link_options(prizedraw_web PRIVATE
  -sENVIRONMENT=web
  -sUSE_WEBGL2=1 -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
  -sFORCE_FILESYSTEM=1 -lidbfs.js
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString -sDYNAMIC_EXECUTION=0
#The link's blocking connect waits for the browser (link_client_web.cpp).
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/assets@/assets"
  "SHELL:--preload-file ${WEB_FONT_DIR}/DejaVuSans.ttf@/fonts/DejaVuSans.ttf"
  "SHELL:--preload-file ${WEB_FONT_DIR}/DejaVuSans-Bold.ttf@/fonts/DejaVuSans-Bold.ttf")
#A change of the assets repacks them.
file(GLOB_RECURSE WEB_ASSET_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*)
set_property(TARGET prizedraw_web APPEND PROPERTY LINK_DEPENDS ${WEB_ASSET_FILES})

# The site the back end serves.
file(GLOB WEB_PAGE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/*)
add_custom_command(TARGET prizedraw_web POST_BUILD
  COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/web_site.py
          --build $<TARGET_FILE_DIR:prizedraw_web> --page ${CMAKE_CURRENT_SOURCE_DIR}/web
          --icons ${CMAKE_SOURCE_DIR}/assets/images --out ${CMAKE_BINARY_DIR}/site
  COMMENT "Laying out the web client's site in ${CMAKE_BINARY_DIR}/site"
  VERBATIM)
