import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
// The figures' face travels with the page: the window loads nothing from outside.
import "@fontsource/dm-mono/400.css";
import "@fontsource/dm-mono/500.css";
import "./styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
