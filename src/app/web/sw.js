// The offline shell: the page and the client's files are kept in a cache named
// after this version of the site, so that the app opens without a network (it
// then shows that it cannot reach the server). Files with a hash in their name
// never change: they are served from the cache. The page is asked of the
// network first and taken from the cache when there is none. Web service posts
// and the game link never pass through here.
"use strict";
var VERSION = "@VERSION@";
var FILES = @PRECACHE@;
var CACHE = "prizedraw-" + VERSION;

self.addEventListener("install", function (event) {
  event.waitUntil(
    caches.open(CACHE).then(function (cache) {
      return cache.addAll(FILES);
    }).then(function () {
      return self.skipWaiting();
    })
  );
});

self.addEventListener("activate", function (event) {
  event.waitUntil(
    caches.keys().then(function (names) {
      return Promise.all(names.filter(function (name) {
        return name.indexOf("prizedraw-") === 0 && name !== CACHE;
      }).map(function (name) {
        return caches.delete(name);
      }));
    }).then(function () {
      return self.clients.claim();
    })
  );
});

self.addEventListener("fetch", function (event) {
  var request = event.request;
  if (request.method !== "GET") return;
  var url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.mode === "navigate") {
    event.respondWith(
      fetch(request).catch(function () {
        return caches.match("./", { ignoreSearch: true });
      })
    );
    return;
  }
  event.respondWith(
    caches.match(request).then(function (hit) {
      return hit || fetch(request);
    })
  );
});
