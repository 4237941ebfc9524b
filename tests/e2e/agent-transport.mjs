// A client transport over the agent's Unix socket, built from the SDK's own line framing
// (ReadBuffer, serializeMessage), recording every message both ways.
import net from "node:net";

import { ReadBuffer, serializeMessage } from "@modelcontextprotocol/sdk/shared/stdio.js";

export class UnixSocketTransport {
  constructor(socketPath) {
    this.socketPath = socketPath;
    this.sent = [];
    this.received = [];
    this._buffer = new ReadBuffer();
  }

  start() {
    return new Promise((resolve, reject) => {
      this._socket = net.createConnection(this.socketPath, () => resolve());
      this._socket.once("error", reject);
      this._socket.on("data", (chunk) => {
        this._buffer.append(chunk);
        for (;;) {
          let message;
          try {
            message = this._buffer.readMessage();
          } catch (e) {
            this.onerror?.(e);
            continue;
          }
          if (message === null) break;
          this.received.push(message);
          this.onmessage?.(message);
        }
      });
      this._socket.on("close", () => this.onclose?.());
    });
  }

  send(message) {
    this.sent.push(message);
    return new Promise((resolve) => this._socket.write(serializeMessage(message), () => resolve()));
  }

  async close() {
    this._socket?.end();
    this._socket?.destroy();
  }
}
