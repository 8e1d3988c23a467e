// The anchor's page: its canvas as the web client sizes its own, then the program.
"use strict";
(function () {
  var canvas = document.getElementById("screen");
  var scale = Math.min(window.innerWidth / 540, window.innerHeight / 960);
  var dpr = window.devicePixelRatio || 1;
  canvas.style.width = 540 * scale + "px";
  canvas.style.height = 960 * scale + "px";
  canvas.width = Math.round(540 * scale * dpr);
  canvas.height = Math.round(960 * scale * dpr);
  window.Module = { canvas: canvas };
  var script = document.createElement("script");
  script.src = "anchor.js";
  document.body.appendChild(script);
})();
