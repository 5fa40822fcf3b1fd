import { useId, type KeyboardEvent, type Ref } from "react";

// A secret field whose text stays hidden unless the screen's show-secrets flag is on. Its label stands above
// it: once typed and masked, fields can no longer be told apart by their placeholders.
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
  const id = useId();
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {props.label}
      </label>
      <div className="secret-row">
        <input
          id={id}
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
    </div>
  );
}
