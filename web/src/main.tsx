import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";

function Placeholder() {
  return <div className="app">Glyphbarn</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
