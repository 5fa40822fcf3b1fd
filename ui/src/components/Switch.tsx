// The one on/off control: a check box with the switch role, drawn as a pill (see .switch in the stylesheet).
export function Switch({
  label,
  on,
  onChange,
  disabled,
  title,
  shownLabel = false,
}: {
  label: string;
  on: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  title?: string;
  // true: the label stands beside the switch; otherwise it is only its accessible name
  shownLabel?: boolean;
}) {
  const input = (
    <input
      type="checkbox"
      role="switch"
      className="switch"
      aria-label={shownLabel ? undefined : label}
      title={title}
      checked={on}
      disabled={disabled}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
  if (!shownLabel) return input;
  return (
    <label className="switch-row">
      {input}
      <span>{label}</span>
    </label>
  );
}
