import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./root/AppRoot";
import { installWindowBehaviour } from "./ui/windowBehaviour";
import "./styles/app.css";

installWindowBehaviour();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
