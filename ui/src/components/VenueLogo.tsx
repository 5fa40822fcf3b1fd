import { venueColour, venueLabel } from "../lib/venues";

// No venue ships a logo image yet, so every venue is drawn as its coloured dot.
export function VenueLogo({ id, size = 24 }: { id: string; size?: number }) {
  const side = Math.max(7, Math.round(size * 0.55));
  return (
    <span
      className="venue-dot"
      role="img"
      aria-label={venueLabel(id)}
      style={{ width: side, height: side, background: venueColour(id) }}
    />
  );
}
