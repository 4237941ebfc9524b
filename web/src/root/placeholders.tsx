// The props the root hands the web-font views (kept here for the views that import them).
export type { WebViewProps } from "../webfonts/props";
