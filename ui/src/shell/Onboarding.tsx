import { useState } from "react";
import logo from "../assets/logo.png";
import { inSettings } from "../lib/settings";

export function Onboarding({ onLater, onSettings }: { onLater: (dontShow: boolean) => void; onSettings: (dontShow: boolean) => void }) {
  const [dontShow, setDontShow] = useState(false);
  return (
    <div className="onboarding-backdrop">
      <div className="onboarding" role="dialog" aria-modal="true" aria-label="Get started">
        <img src={logo} alt="" width={48} height={48} />
        <h2>
          Welcome to ZORVE <span className="accent">Crest</span>
        </h2>
        <p>Two quick steps to start trading. Your keys are stored locally on this device — never sent to us.</p>
        <ol className="steps">
          <li>
            <span className="step-no">1</span>
            <div>
              <strong>Connect an exchange</strong>
              <p>
                Go to <b>{inSettings("exchanges")}</b>, pick your exchange, and paste its API key and secret. Create the key in your exchange account's API
                settings — read + trade permissions are enough; no withdrawal access is needed.
              </p>
            </div>
          </li>
          <li>
            <span className="step-no">2</span>
            <div>
              <strong>Add an AI provider key</strong>
              <p>
                In <b>{inSettings("ai")}</b>, paste a key for Claude, OpenAI, or Gemini. This powers chat-driven trading, rule building, and news
                alerts. Grab one from your provider's console (e.g. console.anthropic.com).
              </p>
            </div>
          </li>
        </ol>
        <label className="check">
          <input type="checkbox" checked={dontShow} onChange={(e) => setDontShow(e.target.checked)} /> Don't show this again
        </label>
        <div className="dialog-buttons">
          <button type="button" onClick={() => onLater(dontShow)}>
            I'll do it later
          </button>
          <button type="button" className="primary" onClick={() => onSettings(dontShow)}>
            Take me to Settings
          </button>
        </div>
      </div>
    </div>
  );
}
