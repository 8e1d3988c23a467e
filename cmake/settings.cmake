# Build settings. Each is a cache variable with the compiled default; the desktop
# and headless hosts may override them from the command line for development.
set(PRIZEDRAW_APP_VERSION "1.0.0" CACHE STRING "The app's version text")
set(PRIZEDRAW_WEB_BASE_URL "https://localhost:8443" CACHE STRING "Web service base address")
set(PRIZEDRAW_GAME_SERVER_ADDRESS "127.0.0.1" CACHE STRING "Game server IPv4 address")
set(PRIZEDRAW_GAME_SERVER_PORT "7781" CACHE STRING "Game server port (TCP and the set-up datagrams)")
set(PRIZEDRAW_CA_FILE "" CACHE STRING "Extra CA file trusted by the web client (empty: system store)")
set(PRIZEDRAW_REFERRAL_BASE_URL "https://prizedraw.example" CACHE STRING "Referral base address")
set(PRIZEDRAW_TERMS_URL "https://prizedraw.example/terms" CACHE STRING "Terms page")
set(PRIZEDRAW_PASSWORD_RESET_URL "https://prizedraw.example/reset-password" CACHE STRING "Password reset page")
set(PRIZEDRAW_STORE_URL "https://prizedraw.example/store" CACHE STRING "The app's store page")
set(PRIZEDRAW_PRIVACY_URL "https://prizedraw.example/privacy" CACHE STRING "Privacy policy")
set(PRIZEDRAW_FACEBOOK_GROUP_URL "https://prizedraw.example/community" CACHE STRING "Community group")
set(PRIZEDRAW_TELEGRAM_URL "https://prizedraw.example/telegram" CACHE STRING "Messaging channel")
set(PRIZEDRAW_DISCORD_URL "https://prizedraw.example/discord" CACHE STRING "Chat server invitation")
set(PRIZEDRAW_FACEBOOK_URL "https://prizedraw.example/facebook" CACHE STRING "Social profile")
set(PRIZEDRAW_TWITTER_URL "https://prizedraw.example/twitter" CACHE STRING "Microblog profile")
set(PRIZEDRAW_MORE_GAMES_URL "https://prizedraw.example/games" CACHE STRING "The maker's games page")
set(PRIZEDRAW_PUSH_APP_ID "5e7d1c4a-93b2-4f6e-8a1d-2c9b7e4f0a36" CACHE STRING "The push service's app id (a GUID)")
set(PRIZEDRAW_NOTIFICATION_SMALL_ICON "icon" CACHE STRING "Small icon of the local reminders (an image packaged with the app)")
set(PRIZEDRAW_NOTIFICATION_LARGE_ICON "logo" CACHE STRING "Large icon of the local reminders (an image packaged with the app)")
set(PRIZEDRAW_CONNECT_TIMEOUT_S "5" CACHE STRING "TCP connect bound, seconds")
set(PRIZEDRAW_HANDSHAKE_TIMEOUT_S "5" CACHE STRING "Each set-up wait, seconds")
set(PRIZEDRAW_ID_ASSIGN_TIMEOUT_S "10" CACHE STRING "Client identifier wait, seconds")
# Advert SDK keys and ids. The defaults are this project's development values,
# which the desktop build's simulated SDKs accept; a phone build sets the keys its
# SDK accounts were given.
set(PRIZEDRAW_AUDIO_SDK_B_APP_KEY "3f6c2a1e-8b4d-4e7a-9c1f-5d2b7e9a0c46" CACHE STRING
    "Audio advert SDK B: app key (a GUID)")
set(PRIZEDRAW_AUDIO_SDK_B_PLACEMENT "418275036" CACHE STRING "Audio advert SDK B: placement id (9 digits)")
set(PRIZEDRAW_VIDEO_SDK_APP_KEY "1c7e9b3f5" CACHE STRING "Rewarded video SDK: app key (9 hex digits)")
set(PRIZEDRAW_BANNER_AD_UNIT_ID "8a4e1f7c-2d9b-4c3a-b6e5-0f1d9c8b7a25" CACHE STRING
    "Banner advert SDK: ad unit id (a GUID)")
set(PRIZEDRAW_LINK_QUEUE_MESSAGES "4096" CACHE STRING "Game-server messages waiting for the main loop, at most")
set(PRIZEDRAW_LINK_QUEUE_BYTES "8388608" CACHE STRING "Bytes of game-server messages waiting for the main loop, at most")
set(PRIZEDRAW_LINK_QUEUE_STALL_S "5" CACHE STRING "A receive queue full this long closes the link, seconds")
set(PRIZEDRAW_WEB_MAX_REPLY_BYTES "1048576" CACHE STRING "Largest web reply kept; a larger one is a connection error")
set(PRIZEDRAW_WEB_STALL_S "60" CACHE STRING "A web request with no progress this long is a connection error, seconds")
set(PRIZEDRAW_WEB_DEADLINE_S "30" CACHE STRING "A web request without its whole reply this long after it started is a connection error, seconds")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/prizedraw/build_settings.h @ONLY)
