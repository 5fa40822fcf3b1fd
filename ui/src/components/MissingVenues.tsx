import type { VenueFailure } from "../lib/queries";
import { venueLabel } from "../lib/venues";

// Beside a list gathered over venues: those that did not answer, so a short list does not read as complete.
export function MissingVenues({ failed }: { failed: VenueFailure[] }) {
  if (failed.length === 0) return null;
  return (
    <p className="missing-venues" role="status" aria-label="Missing venues" title={failed.map((f) => `${venueLabel(f.venue)}: ${f.error}`).join("\n")}>
      ⚠ Missing from this list, no answer from: {failed.map((f) => venueLabel(f.venue)).join(", ")}
    </p>
  );
}

// What an empty list says: when venues are missing from it, it is empty only as far as the others go.
export const emptyText = (view: "open" | "filled", someFailed: boolean) =>
  view === "open"
    ? someFailed
      ? "No open orders from the exchanges that answered."
      : "No open orders."
    : someFailed
      ? "No filled trades from the exchanges that answered."
      : "No filled trades yet.";
