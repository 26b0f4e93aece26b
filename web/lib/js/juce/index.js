// The page's side of the bridge to the plug-in. Native functions are calls to the editor's
// loopback server (one POST per call, the reply in the response, the calls of one function kept
// in order); events arrive on one server-sent event stream. The server's token travels in a
// cookie it set when the page loaded, so nothing here handles it. The initialisation data is put
// into the page by the server.

const callPrefix = '/__juce/call/';
const eventsPath = '/__juce/events';

const juce = (window.__JUCE__ = window.__JUCE__ || {});
juce.initialisationData = juce.initialisationData || {};

class ListenerList {
  constructor() {
    this.listeners = new Map();
    this.nextId = 0;
  }

  add(callback) {
    const id = this.nextId++;
    this.listeners.set(id, callback);
    return id;
  }

  remove(id) {
    this.listeners.delete(id);
  }

  call(payload) {
    for (const callback of [...this.listeners.values()]) {
      callback(payload);
    }
  }
}

class Backend {
  constructor() {
    this.lists = new Map();
    this.source = null;
  }

  // Returns a handle for removeEventListener.
  addEventListener(eventId, callback) {
    if (!this.lists.has(eventId)) {
      this.lists.set(eventId, new ListenerList());
    }
    this.connect();
    return [eventId, this.lists.get(eventId).add(callback)];
  }

  removeEventListener([eventId, id]) {
    this.lists.get(eventId)?.remove(id);
  }

  // Events from the page to the plug-in: the plug-in listens to none.
  emitEvent(eventId, object) {}

  dispatch(eventId, payload) {
    const list = this.lists.get(eventId);
    if (!list) {
      return;
    }
    // One failing listener must not keep the event from the others.
    for (const callback of [...list.listeners.values()]) {
      try {
        callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // The stream opens once and reconnects by itself; on every connection the plug-in sends the
  // current state again.
  connect() {
    if (this.source || typeof EventSource === 'undefined') {
      return;
    }
    this.source = new EventSource(eventsPath);
    this.source.onmessage = (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch (e) {
        return;
      }
      if (event && typeof event.eventId === 'string') {
        this.dispatch(event.eventId, event.payload);
      }
    };
  }
}

if (!(juce.backend instanceof Backend)) {
  juce.backend = new Backend();
}
juce.backend.connect();

async function callNative(name, args) {
  const response = await fetch(callPrefix + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    cache: 'no-store',
    body: JSON.stringify(args),
  });
  if (!response.ok) {
    throw new Error(`native function "${name}" refused: ${response.status} ${await response.text()}`);
  }
  const body = await response.json();
  return body.result;
}

// Calls of one function reach the plug-in in the order the page made them. The server answers
// each request on a connection and thread of its own, so two calls in flight could be applied in
// either order and a drag would end on an earlier value. A call waits until the previous call of
// the same name is answered; other functions do not wait for it (one that opens a dialog must not
// hold up the knobs).
const lanes = new Map();

function callInOrder(name, args) {
  const previous = lanes.get(name) || Promise.resolve();
  const run = () => callNative(name, args);
  const call = previous.then(run, run);
  const tail = call.then(() => {}, () => {});
  lanes.set(name, tail);
  tail.then(() => {
    if (lanes.get(name) === tail) {
      lanes.delete(name);
    }
  });
  return call;
}

// A function that calls the plug-in's native function `name` with its arguments and returns a
// promise of the reply.
function getNativeFunction(name) {
  return (...args) => callInOrder(name, args);
}

export { getNativeFunction };
