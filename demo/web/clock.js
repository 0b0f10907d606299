// Shows the time of the screen's own clock, once a second.
function pad(n) {
  return String(n).padStart(2, "0");
}

function tick() {
  const now = new Date();
  document.getElementById("time").textContent =
    pad(now.getHours()) + ":" + pad(now.getMinutes()) + ":" + pad(now.getSeconds());
  document.getElementById("date").textContent = now.toDateString();
}

tick();
setInterval(tick, 1000);
