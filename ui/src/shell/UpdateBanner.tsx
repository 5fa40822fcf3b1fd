import "../screens/forms.css";
import { useEffect, useState } from "react";
import { errorText, hostCall } from "../bridge";

interface Update {
  available?: boolean;
  version?: string;
}

type State = "idle" | "installing" | "error";

// Asks the updater once per page load; "Later" only hides the offer until the next start.
export function UpdateBanner() {
  const [update, setUpdate] = useState<Update | null>(null);
  const [state, setState] = useState<State>("idle");
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let gone = false;
    hostCall<Update | null>("updater:check").then(
      (u) => {
        if (!gone && u && u.available === true) setUpdate(u);
      },
      (e) => console.error("update check failed:", errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, []);

  if (!update || dismissed) return null;

  const install = async () => {
    setState("installing");
    setError(null);
    try {
      await hostCall("updater:download_and_install");
      await hostCall("process:restart");
    } catch (e) {
      setState("error");
      setError(`Update failed: ${errorText(e)}`);
    }
  };

  const busy = state === "installing";
  return (
    <div className="update-banner" role="status" aria-label="Update" data-keep-clear>
      <span className="update-text">
        {state === "error" && error ? error : `ZORVE Crest ${update.version ?? ""} is available.`}
      </span>
      <button type="button" className="pill pill-primary" disabled={busy} onClick={install}>
        {busy ? "Installing…" : "Install & Restart"}
      </button>
      <button type="button" className="pill" disabled={busy} onClick={() => setDismissed(true)}>
        Later
      </button>
    </div>
  );
}
