/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  // Absolute keys: the host serves the page's files by path from its embedded table.
  base: "/",
  build: {
    outDir: "dist",
    // Every image travels as its own file; the page's policy allows no data: scripts anyway.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // Whole flows typed through userEvent take seconds on a loaded machine.
    testTimeout: 30000,
  },
});
