// Starts `mivo lsp` for Mivo files: diagnostics as you type, go to
// definition and hover come from the compiler itself.
const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration("mivo").get("compilerPath") || "mivo";
  const server = { command, args: ["lsp"] };
  client = new LanguageClient("mivo", "Mivo", { run: server, debug: server }, {
    documentSelector: [{ scheme: "file", language: "mivo" }],
  });
  client.start();
  context.subscriptions.push({ dispose: () => client && client.stop() });
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
