    // The chat has a WebSocket of its own, opened once at load and never
    // reopened; its only contact with the player is resuming audio on Send.
    var chatSocket;

    function makeChatName() {
      var alphabet = 'abcdefghjklmnpqrstuvwxyz0123456789';
      var name = '';
      for (var i = 0; i < 6; i++) name += alphabet.charAt(Math.floor(Math.random() * alphabet.length));
      return name;
    }

    // A field of a server's message as text; objects whose own toString is
    // broken (a server may send {"toString": ""}) read as their kind.
    function asText(value) {
      try {
        return String(value);
      } catch (error) {
        return Object.prototype.toString.call(value);
      }
    }

    // Appends one line as plain text and keeps the newest line in view.
    function showChatMessage(message) {
      var sender = typeof message.header === 'string' && message.header !== '' ? message.header : message.from;
      var block = document.createElement('div');
      block.textContent = asText(sender) + ': ' + asText(message.payload);
      document.getElementById('chatContainer').appendChild(block);
      var box = document.getElementById('chatBox');
      box.scrollTop = box.scrollHeight;
    }

    // The log gets a message's kind and size, never its text: the log file is
    // attached to problem reports, and chat lines are other people's words.
    var CHAT_KINDS = ['join', 'leave', 'chat'];
    function chatLogLine(message, size) {
      var kind = message && typeof message === 'object' && CHAT_KINDS.indexOf(message.type) >= 0
        ? message.type : 'other';
      return 'ws on message ' + kind + ' (' + size + ' characters)';
    }

    function onChatMessage(event) {
      var size = typeof event.data === 'string' ? event.data.length : 0;
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        // The parse error quotes the text, so only its kind is logged.
        console.log('ws on message not JSON (' + size + ' characters)');
        return;
      }
      console.log(chatLogLine(message, size));
      if (!message || typeof message !== 'object') return;
      if (message.type === 'join') {
        message.payload = 'join the room';
        showChatMessage(message);
      } else if (message.type === 'leave') {
        message.payload = 'leave the room';
        showChatMessage(message);
      } else if (message.type === 'chat') {
        showChatMessage(message);
      }
    }

    function sendMessage() {
      if (!player) return;  // still loading: nothing is sent, the text stays
      player.audioResume();
      var header = document.getElementById('chatname').value;
      var input = document.getElementById('messageInput');
      if (input.value === '') return;
      if (!chatSocket || chatSocket.readyState === WebSocket.CONNECTING) return;  // the text stays for a later Send
      // A closed chat drops the line quietly, as the web view itself would.
      if (chatSocket.readyState === WebSocket.OPEN) {
        chatSocket.send(JSON.stringify({ type: 'chat', payload: input.value, header: header }));
      }
      input.value = '';
    }

    (function () {
      var name = makeChatName();
      document.getElementById('chatname').value = name;
      chatSocket = new WebSocket('{{demoServer}}/chatdemo/' + name + '.chat');
      chatSocket.onopen = function () { console.log('ws on open'); };
      chatSocket.onclose = function () { console.log('ws on close'); };
      chatSocket.onerror = function (error) { console.log('ws on error', error); };
      chatSocket.onmessage = onChatMessage;
    })();
