import { VenueLogo } from "../components/VenueLogo";
import { connectedVenues, isEnabled, type EnabledMap, type KeyStatus } from "../lib/venues";

export function Connections({
  keyStatus,
  enabled,
  focus,
  onFocus,
  onAddPlatform,
}: {
  keyStatus: KeyStatus;
  enabled: EnabledMap | undefined;
  focus: string | null;
  onFocus: (id: string | null) => void;
  onAddPlatform: () => void;
}) {
  const venues = connectedVenues(keyStatus).filter((v) => isEnabled(v.id, enabled));
  return (
    <nav className="connections" aria-label="Connections">
      <div className="section-label">Connections</div>
      <button type="button" className={focus === null ? "conn-row is-current" : "conn-row"} onClick={() => onFocus(null)}>
        All Platforms
      </button>
      {venues.length === 0 && <p className="faint small-text">No exchange enabled. Add one in Settings.</p>}
      {venues.map((v) => (
        <button type="button" key={v.id} title="Click to focus" className={focus === v.id ? "conn-row is-current" : "conn-row"} onClick={() => onFocus(v.id)}>
          <span className="dot dot-live" />
          <VenueLogo id={v.id} size={16} />
          {v.label}
        </button>
      ))}
      <button type="button" className="conn-add" onClick={onAddPlatform}>
        + Add Platform
      </button>
    </nav>
  );
}
