// The built-in page shown when the build has no page project: the version in the title bar
// and the two window buttons, all through the shell's bridge.
const shell = window.__QUARLANE__;
const status = document.getElementById("status");
if (!shell) {
  status.textContent = "Preview: the desktop shell is not present.";
} else {
  shell.invoke("plugin:app|version", {}).then(
    (version) => {
      document.getElementById("version").textContent = "v" + version;
      status.textContent = "Ready.";
    },
    (reason) => { status.textContent = String(reason); });
  document.getElementById("minimize").addEventListener("click", () => {
    shell.invoke("plugin:window|minimize", { label: "main" });
  });
  document.getElementById("hide").addEventListener("click", () => {
    shell.invoke("plugin:window|hide", { label: "main" });
  });
}
