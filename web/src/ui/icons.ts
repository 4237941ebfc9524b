// The page's line icons, from one icon set.
export {
  Download, Loader2 as Spinner, X as Close, Keyboard, FolderPlus, Plus, Type, Search,
  Upload, Library, HardDrive, FileSearch,
} from "lucide-react";
