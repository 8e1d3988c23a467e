// The page's start-up: where the client's files are (their names carry a hash
// of their content), the offline shell (the service worker), and the client
// itself. The names below are filled in when the site is laid out.
"use strict";
(function () {
  var files = @FILES@;
  window.Module = {
    canvas: document.getElementById("screen"),
    locateFile: function (path) {
      return files[path] || path;
    },
    print: function (text) {
      console.log(text);
    },
    printErr: function (text) {
      console.warn(text);
    },
    onAbort: function (what) {
      var status = document.getElementById("status");
      status.textContent = "The app stopped: " + what;
      status.hidden = false;
    },
  };
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("sw.js", { scope: "./" }).catch(function (e) {
      console.warn("prizedraw: no offline shell: " + e);
    });
  }
  var script = document.createElement("script");
  script.src = files["prizedraw.js"];
  script.async = true;
  script.onerror = function () {
    var status = document.getElementById("status");
    status.textContent = "The app could not be loaded. Check the connection and reload.";
  };
  document.body.appendChild(script);
})();
