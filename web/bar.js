// The two-colour percent bar, drawn as the window draws it: the done part in
// amber, the rest in blue, and the percentage centred across both, in the
// colour of an edit field's background over the done part and near-white
// over the rest. The colours but that background, and the arithmetic (the
// range, truncation, the text), are the core's, from WebAssembly.
"use strict";

const TEXT_ON_DONE = "rgb(255,255,255)";  // an edit field's background on this page

// colours: the rules' bar colours ({ done, remaining, textOnRemaining }).
function drawBar(canvas, velmora, colours, pos, lower, upper) {
  const context = canvas.getContext("2d");
  const width = canvas.width, height = canvas.height;
  context.clearRect(0, 0, width, height);
  if (!(lower < upper)) return;  // nothing is drawn for an empty range
  const done = velmora._velmora_bar_length(pos, lower, upper, width);
  const text = velmora.UTF8ToString(velmora._velmora_percent_text(pos, lower, upper));
  context.fillStyle = colours.done;
  context.fillRect(0, 0, done, height);
  context.fillStyle = colours.remaining;
  context.fillRect(done, 0, width - done, height);
  context.font = "13px system-ui, sans-serif";
  context.textAlign = "center";
  context.textBaseline = "middle";
  for (const [left, right, colour] of [[0, done, TEXT_ON_DONE], [done, width, colours.textOnRemaining]]) {
    context.save();
    context.beginPath();
    context.rect(left, 0, right - left, height);
    context.clip();
    context.fillStyle = colour;
    context.fillText(text, width / 2, height / 2);
    context.restore();
  }
}
