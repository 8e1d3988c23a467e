# Which engine-layer sources each host compiles. The browser's implementations
# are the files named *_web.cpp; these are the desktop's that they replace (the
# libcurl transport, the socket message client, the keyring, OpenSSL's digests
# the writer thread, xdg-open and the interface list).
set(PLATFORM_DESKTOP_ONLY
  background_writer.cpp curl_transport.cpp key_ring.cpp link_client_tcp.cpp md5.cpp
  message_client.cpp
  storage_flush.cpp system_services.cpp)
if(EMSCRIPTEN)
  foreach(f ${PLATFORM_DESKTOP_ONLY})
    list(FILTER PLATFORM_SOURCES EXCLUDE REGEX ".*/platform/${f}$")
  endforeach()
  set(PLATFORM_PRIVATE_LIBRARIES web_sodium web_md)
else()
  list(FILTER PLATFORM_SOURCES EXCLUDE REGEX ".*_web\\.cpp$")
  set(PLATFORM_PRIVATE_LIBRARIES
    CURL::libcurl PkgConfig::SODIUM PkgConfig::LIBSECRET OpenSSL::Crypto OpenSSL::SSL)
endif()
