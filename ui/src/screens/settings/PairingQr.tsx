import { useEffect, useRef } from "react";
import QRCode from "qrcode";

export interface PairingInfo {
  ip: string;
  port: number;
  token: string;
  enabled?: boolean;
  listening?: boolean;
  bridge_error?: string | null; // why the bridge cannot listen
}

export const pairingLink = (p: PairingInfo) => `zorve-crest://pair?ip=${p.ip}&port=${p.port}&token=${encodeURIComponent(p.token)}`;

// The pairing link as a QR code drawn to a canvas, black on white.
export function PairingQr({ info }: { info: PairingInfo }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const link = pairingLink(info);
  useEffect(() => {
    if (!canvas.current) return;
    QRCode.toCanvas(canvas.current, link, { width: 132, margin: 0, color: { dark: "#000000", light: "#ffffff" } }).catch((e: unknown) =>
      console.error("pairing code failed:", e),
    );
  }, [link]);
  return (
    <div className="qr-tile">
      <canvas ref={canvas} width={132} height={132} aria-label="Pairing QR code" data-link={link} />
    </div>
  );
}
