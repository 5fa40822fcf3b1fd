import type { ReactNode } from "react";

export interface Segment {
  key: string;
  value: number;
  colour: string;
}

// A ring of circumference 100 on a 36 × 36 grid, segments clockwise from twelve o'clock.
export function donutArcs(segments: Segment[], total: number) {
  if (!(total > 0)) return [];
  let at = 0;
  return segments
    .filter((s) => s.value > 0)
    .map((s) => {
      const len = ((s.value / total) * 100).toFixed(2);
      const arc = { key: s.key, colour: s.colour, dash: `${len} ${(100 - Number(len)).toFixed(2)}`, offset: -at };
      at += Number(len);
      return arc;
    });
}

export function Donut({ segments, total, size = 96, children }: { segments: Segment[]; total?: number; size?: number; children?: ReactNode }) {
  const sum = total ?? segments.reduce((t, s) => t + (s.value > 0 ? s.value : 0), 0);
  return (
    <div className="donut" style={{ width: size, height: size }}>
      <svg viewBox="0 0 36 36" width={size} height={size} aria-hidden="true">
        <circle cx="18" cy="18" r="15.915" fill="none" stroke="var(--elevated)" strokeWidth="4" />
        {donutArcs(segments, sum).map((a) => (
          <circle
            key={a.key}
            cx="18"
            cy="18"
            r="15.915"
            fill="none"
            stroke={a.colour}
            strokeWidth="4"
            strokeDasharray={a.dash}
            strokeDashoffset={a.offset}
            transform="rotate(-90 18 18)"
          />
        ))}
      </svg>
      {children && <div className="donut-centre">{children}</div>}
    </div>
  );
}
