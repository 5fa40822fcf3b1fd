import type { KeyboardEvent, Ref } from "react";

// A secret field whose text stays hidden unless the screen's show-secrets flag is on.
export function SecretInput(props: {
  label: string;
  placeholder: string;
  value: string;
  show: boolean;
  onShow: () => void;
  onChange: (v: string) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  inputRef?: Ref<HTMLInputElement>;
}) {
  return (
    <div className="secret-row">
      <input
        ref={props.inputRef}
        type={props.show ? "text" : "password"}
        className="mono"
        autoComplete="off"
        spellCheck={false}
        aria-label={props.label}
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={props.onKeyDown}
      />
      <button type="button" onClick={props.onShow}>
        {props.show ? "Hide" : "Show"}
      </button>
    </div>
  );
}
